/*
 * Serializes an ordered JSON value by hand into the push protocol's fixed form. If any part cannot
 * be written, the whole value fails. Writer walks the value recursively, appending to one output
 * string, and each append returns false at the first part it cannot write. write then returns none
 * and drops the partial text. appendQuoted copies runs of plain bytes whole and escapes only what
 * JSON requires.
 */
#include "TavioSDK_MQTT_PushService/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/foundation/Utf8.h"

namespace {

class Writer {
public:
    bool append(const nlohmann::ordered_json& value, int depth) {
        using Kind = nlohmann::ordered_json::value_t;
        switch (value.type()) {
            case Kind::object:
                // Each container raises depth by one from the 0 that write passes in. The
                // outermost object or array is level 1, so a container at level 33 fails the whole
                // write.
                return appendObject(value, depth + 1);
            case Kind::array:
                return appendArray(value, depth + 1);
            case Kind::string:
                return appendString(value.get_ref<const std::string&>());
            case Kind::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                return true;
            case Kind::null:
                out_ += "null";
                return true;
            case Kind::number_integer:
                return appendNumber(value.get<std::int64_t>());
            case Kind::number_unsigned:
                return appendNumber(value.get<std::uint64_t>());
            case Kind::number_float:
                return appendFloat(value.get<double>());
            case Kind::binary:
            case Kind::discarded:
                return false;
        }
        return false;
    }

    std::string take() { return std::move(out_); }

private:
    bool appendObject(const nlohmann::ordered_json& object, int depth) {
        if (depth > JsonWriter::kMaxDepth) return false;
        out_ += '{';
        bool first = true;
        for (const auto& [name, member] : object.items()) {
            if (!first) out_ += ',';
            first = false;
            // Member names face the same UTF-8 check as values, so an invalid name also fails the
            // write.
            if (!appendString(name)) return false;
            out_ += ':';
            if (!append(member, depth)) return false;
        }
        out_ += '}';
        return true;
    }

    bool appendArray(const nlohmann::ordered_json& array, int depth) {
        if (depth > JsonWriter::kMaxDepth) return false;
        out_ += '[';
        bool first = true;
        for (const auto& element : array) {
            if (!first) out_ += ',';
            first = false;
            if (!append(element, depth)) return false;
        }
        out_ += ']';
        return true;
    }

    bool appendString(const std::string& text) {
        if (!platform::foundation::Utf8::isValid(text)) return false;
        JsonWriter::appendQuoted(out_, text);
        return true;
    }

    template <typename Integer>
    bool appendNumber(Integer number) {
        // 24 bytes hold the longest 64-bit integer: 20 digits for the unsigned maximum, or 19 plus
        // a sign. The conversion cannot run out of room, so its error is not checked.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        out_.append(buffer, result.ptr);
        return true;
    }

    // std::to_chars in general form with precision 17 is "%.17g" without the locale's decimal point.
    bool appendFloat(double number) {
        if (!std::isfinite(number)) return false;
        char buffer[32];
        // 32 bytes hold a sign, 17 digits, a point and an exponent such as e-308. A failing
        // conversion fails the write rather than leaving a truncated number.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 17);
        if (result.ec != std::errc{}) return false;
        out_.append(buffer, result.ptr);
        return true;
    }

    std::string out_;
};

}  // namespace

void JsonWriter::appendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes 0x80 and above pass through, so multi-byte UTF-8 stays raw. Only control bytes,
        // the quote and the backslash end a plain run.
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.substr(plainFrom, i - plainFrom));
        plainFrom = i + 1;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
                out.append(escaped, sizeof escaped);
            }
        }
    }
    // Copies the run after the last escape; text with no escapes goes out in this single append.
    out.append(text.substr(plainFrom));
    out += '"';
}

std::optional<std::string> JsonWriter::write(const nlohmann::ordered_json& value) {
    Writer writer;
    if (!writer.append(value, 0)) return std::nullopt;
    return writer.take();
}
