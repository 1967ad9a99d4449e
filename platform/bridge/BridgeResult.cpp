/*
 * Builds results and supplies the default texts for the three known statuses.
 */
#include "platform/bridge/BridgeResult.h"

namespace platform::bridge {

BridgeResult::BridgeResult(int status) : status_(status) {
    // Any other status leaves message_ empty; the page entries then write the message as null.
    if (auto text = defaultMessage(status)) message_ = std::move(*text);
}

BridgeResult::BridgeResult(int status, std::optional<nlohmann::ordered_json> message)
    : status_(status), message_(std::move(message)) {}

std::optional<std::string> BridgeResult::defaultMessage(int status) {
    switch (status) {
        case StatusNoResult: return "No result";
        case StatusOk: return "OK";
        case StatusError: return "Error";
        default: return std::nullopt;
    }
}

}  // namespace platform::bridge
