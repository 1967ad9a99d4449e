#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text helpers of the push SDK's log lines, topics and stored values.
namespace push_text {

// How an absent text appears in log lines and topics: the original platform's formatter wrote
// "(null)" for an absent object, and the push server knows the topics formed that way.
inline std::string orNull(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

// The bytes as text when they are valid UTF-8 (an empty payload is the empty text), else none.
std::optional<std::string> decodeUtf8(std::span<const std::uint8_t> bytes);

// The leading integer of a text: leading blanks skipped, an optional sign, the decimal digits
// that follow; 0 when there are none; clamped to the 32-bit range.
std::int32_t intValue(const std::string& text);

// The text split at every separator, nothing trimmed, empty pieces kept; none for no text.
std::optional<std::vector<std::string>> splitAt(const std::optional<std::string>& text, char separator);

// A list for a log line: "(a, b)".
std::string describeList(const std::vector<std::string>& items);

}  // namespace push_text
