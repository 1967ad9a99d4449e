#pragma once

#include <string>
#include <string_view>

namespace platform::bridge {

// What the validating delivery path does with a callback id.
enum class CallbackIdVerdict {
    Deliver,
    DropSilently,  // "INVALID": the page asked for no answer
    DropAndLog,    // too long or holding a character outside A-Z a-z 0-9 . _ -
};

// The id bridge.js sends when the page passed no callback: its results answer nothing.
inline constexpr std::string_view noCallbackId = "INVALID";

CallbackIdVerdict checkCallbackId(std::string_view callbackId);

// A page-made id can hold anything: for a log line it is escaped and cut short.
std::string printableCallbackId(std::string_view callbackId);

}  // namespace platform::bridge
