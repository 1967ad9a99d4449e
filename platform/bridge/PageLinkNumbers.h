#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::bridge {

// The numbers of the page's link (see web/LINK.md): the largest command the page may send,
// and the numbers both sides give their messages.
namespace PageLinkNumbers {

// The UTF-8 size of the largest command the page may send: as large as one message to the
// page may be. bridge.js is told it when it is served and checks each command before it
// sends; a larger message cuts its connection off.
inline constexpr std::size_t maximumCommandBytes = 64 * 1024 * 1024;

// Numbers stay where JavaScript holds whole numbers exactly.
inline constexpr std::uint64_t largestNumber = (std::uint64_t{1} << 53) - 1;

// A whole number from 0 to largestNumber; none for anything else (a fraction, a negative
// number, a text, one too large).
std::optional<std::uint64_t> from(const nlohmann::ordered_json& value);
// The same, written in decimal digits only.
std::optional<std::uint64_t> from(std::string_view text);

}  // namespace PageLinkNumbers

}  // namespace platform::bridge
