/*
 * Turns a JSON value or a decimal text into a link number, and gives none unless it is a whole
 * number from 0 to largestNumber.
 */
#include "platform/bridge/PageLinkNumbers.h"

#include <algorithm>
#include <charconv>

namespace platform::bridge::PageLinkNumbers {

std::optional<std::uint64_t> from(const nlohmann::ordered_json& value) {
    // A float such as 3.0 and a negative integer are stored as other JSON number types, so both
    // give none here.
    if (!value.is_number_unsigned()) return std::nullopt;
    const auto number = value.get<std::uint64_t>();
    if (number > largestNumber) return std::nullopt;
    return number;
}

std::optional<std::uint64_t> from(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Digits beyond 64 bits make from_chars fail rather than wrap, and 9007199254740992, one above
    // largestNumber, fails the last test.
    if (error != std::errc() || end != text.data() + text.size() || number > largestNumber) return std::nullopt;
    return number;
}

}  // namespace platform::bridge::PageLinkNumbers
