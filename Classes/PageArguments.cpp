/*
 * Reads one page command's argument array by index, converting each element and throwing
 * InvalidPageArgument with the action, index and role when an element is missing or of the wrong
 * kind. Integers from numbers, texts and booleans all pass through clamped, so every value lands
 * in the 32-bit range instead of overflowing; texts are read the way atoi would, by
 * leadingInteger. fileSystemNameProblem checks a name on its own, without the argument array.
 */
#include "Classes/PageArguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

using Limits = std::numeric_limits<std::int32_t>;

// NaN gives 0; anything else is pinned to the int32 range before the cast, e.g. 3e9 gives
// 2147483647 and -3e9 gives -2147483648.
std::int32_t clamped(long double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(std::clamp<long double>(value, Limits::min(), Limits::max()));
}

// As a C library's atoi would read it, but held to the 32-bit range instead of overflowing.
std::int32_t leadingInteger(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos) return 0;
    text.remove_prefix(start);
    bool negative = false;
    // Only one sign is taken: "+-5" leaves "-5", which from_chars for an unsigned type rejects, so
    // it reads 0.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (end == text.data()) return 0;  // no digits
    // Too many digits for 64 bits still count as huge, so clamped pins them to the end of the
    // range with the sign kept.
    if (error == std::errc::result_out_of_range) magnitude = std::numeric_limits<std::uint64_t>::max();
    const long double value = static_cast<long double>(magnitude);
    // Example: " -42abc" reads -42; "9999999999" reads 2147483647.
    return clamped(negative ? -value : value);
}

}  // namespace

PageArguments::PageArguments(std::string action, const nlohmann::ordered_json& args)
    : action_(std::move(action)), args_(args) {}

const nlohmann::ordered_json& PageArguments::asSent(std::size_t index, std::string_view role) const {
    // An args that is not an array counts as missing for every index.
    if (!args_.is_array() || index >= args_.size()) throw invalid(index, role, "is missing");
    return args_[index];
}

std::string PageArguments::text(std::size_t index, std::string_view role) const {
    const auto& value = asSent(index, role);
    if (!value.is_string()) throw invalid(index, role, "must be a text");
    return value.get<std::string>();
}

std::optional<std::string> PageArguments::optionalText(std::size_t index, std::string_view role) const {
    const auto& value = asSent(index, role);
    // Null is checked before the type, so null gives none rather than the error.
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw invalid(index, role, "must be a text or null");
    return value.get<std::string>();
}

std::int32_t PageArguments::integer(std::size_t index, std::string_view role) const {
    const auto value = integerValue(asSent(index, role));
    if (!value) throw invalid(index, role, "must be a number or a text");
    return *value;
}

const nlohmann::ordered_json& PageArguments::object(std::size_t index, std::string_view role) const {
    const auto& value = asSent(index, role);
    if (!value.is_object()) throw invalid(index, role, "must be an object");
    return value;
}

std::optional<std::int32_t> PageArguments::integerValue(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::number_integer:
            return clamped(static_cast<long double>(value.get<std::int64_t>()));
        case nlohmann::ordered_json::value_t::number_unsigned:
            return clamped(static_cast<long double>(value.get<std::uint64_t>()));
        case nlohmann::ordered_json::value_t::number_float:
            // The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2.
            return clamped(std::trunc(static_cast<long double>(value.get<double>())));
        case nlohmann::ordered_json::value_t::string:
            return leadingInteger(value.get_ref<const std::string&>());
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> PageArguments::fileSystemNameProblem(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        std::string shown;
        for (const char c : name) shown += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
        return "a NUL character: " + shown;
    }
    // Walks each '/'-separated component, empty ones included; the <= bound lets the last
    // component, after the final slash, be checked too.
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        // Only a whole ".." component counts: "a/../b" is refused, while "a..b" and "..." pass.
        if (name.substr(start, end - start) == "..") return "a \"..\" component: " + std::string(name);
        start = end + 1;
    }
    return std::nullopt;
}

InvalidPageArgument PageArguments::invalid(std::size_t index, std::string_view role, std::string_view problem) const {
    return InvalidPageArgument(action_ + ": argument " + std::to_string(index) + " (" + std::string(role) + ") " +
                               std::string(problem));
}
