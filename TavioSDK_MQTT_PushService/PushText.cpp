/*
 * Checks and shapes the push SDK's texts: payload bytes are copied only when they are valid UTF-8,
 * a leading integer is read with saturation, a text is split at a separator, and a list is
 * formatted for a log line. Each function stands alone and keeps no state.
 */
#include "TavioSDK_MQTT_PushService/PushText.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/foundation/Utf8.h"

namespace push_text {

std::optional<std::string> decodeUtf8(std::span<const std::uint8_t> bytes) {
    if (!platform::foundation::Utf8::isValid(bytes)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

std::int32_t intValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    // One past the 32-bit maximum, so value caps at 2147483648: "-99999999999" yields -2147483648,
    // and "99999999999" is cut to 2147483647 on return.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = std::min(value * 10 + (text[i] - '0'), limit);
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min(value, limit - 1));
}

std::optional<std::vector<std::string>> splitAt(const std::optional<std::string>& text, char separator) {
    if (!text) return std::nullopt;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Each separator found closes a piece, and the rest after the last one is always pushed, so
    // "a,,b" gives "a", "", "b", and "" gives one empty piece.
    for (std::size_t at = text->find(separator); at != std::string::npos; at = text->find(separator, start)) {
        pieces.push_back(text->substr(start, at - start));
        start = at + 1;
    }
    pieces.push_back(text->substr(start));
    return pieces;
}

std::string describeList(const std::vector<std::string>& items) {
    std::string text = "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += items[i];
    }
    return text + ")";
}

}  // namespace push_text
