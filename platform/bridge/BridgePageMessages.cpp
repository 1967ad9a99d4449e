#include "platform/bridge/BridgePageMessages.h"

namespace platform::bridge::BridgePageMessages {

namespace {

nlohmann::ordered_json messageOrNull(const BridgeResult& result) {
    return result.message().value_or(nlohmann::ordered_json());
}

}  // namespace

std::string serialise(const nlohmann::ordered_json& message) {
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string successEntry(const BridgeResult& result, const std::optional<std::string>& callbackId) {
    nlohmann::ordered_json message = {
        {"type", "success"},
        {"callbackId", callbackId ? nlohmann::ordered_json(*callbackId) : nlohmann::ordered_json()},
        {"result",
         {{"status", result.status()}, {"message", messageOrNull(result)}, {"keepCallback", result.keep()}}},
    };
    return serialise(message);
}

std::string resultEntry(const BridgeResult& result, const std::string& callbackId) {
    nlohmann::ordered_json message = {
        {"type", "result"},
        {"callbackId", callbackId},
        {"status", result.status()},
        {"message", messageOrNull(result)},
        {"keep", result.keep() ? 1 : 0},
    };
    return serialise(message);
}

}  // namespace platform::bridge::BridgePageMessages
