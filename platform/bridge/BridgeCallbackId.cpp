/*
 * Classifies a callback id from the page and makes a log-ready copy of any id. checkCallbackId
 * drops "INVALID" without a log, drops and logs ids over 100 characters or with a character
 * outside the allowed set, and delivers the rest; printableCallbackId keeps at most 120 characters
 * and serialises them as a JSON string.
 */
#include "platform/bridge/BridgeCallbackId.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/bridge/BridgePageMessages.h"

namespace platform::bridge {

namespace {

constexpr std::size_t maximumCallbackIdLength = 100;

bool isAllowedCallbackIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

CallbackIdVerdict checkCallbackId(std::string_view callbackId) {
    // Checked first, so "INVALID" is never logged even though it would pass the other tests.
    if (callbackId == noCallbackId) return CallbackIdVerdict::DropSilently;
    // An empty id is delivered, since all_of over no characters is true.
    if (callbackId.size() > maximumCallbackIdLength ||
        !std::all_of(callbackId.begin(), callbackId.end(), isAllowedCallbackIdCharacter)) {
        return CallbackIdVerdict::DropAndLog;
    }
    return CallbackIdVerdict::Deliver;
}

std::string printableCallbackId(std::string_view callbackId) {
    constexpr std::size_t shown = 120;
    return BridgePageMessages::serialise(nlohmann::ordered_json(std::string(callbackId.substr(0, shown))));
}

}  // namespace platform::bridge
