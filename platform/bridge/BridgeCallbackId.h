#pragma once

#include <string_view>

namespace platform::bridge {

// What the validating delivery path does with a callback id.
enum class CallbackIdVerdict {
    Deliver,
    DropSilently,  // "INVALID": the page asked for no answer
    DropAndLog,    // too long or holding a character outside A-Z a-z 0-9 . _ -
};

CallbackIdVerdict checkCallbackId(std::string_view callbackId);

}  // namespace platform::bridge
