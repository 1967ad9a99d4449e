/*
 * Reads a text the page sent into a JSON object, and turns an exec message into a BridgeCommand or
 * into a Refusal that carries its callback id.
 */
#include "platform/bridge/PageMessage.h"

#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

using foundation::consoleLog;
using Json = nlohmann::ordered_json;

std::optional<Json> PageMessage::read(std::string_view text) {
    bool tooDeep = false;
    auto message = Json::parse(
        text,
        [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaximumDepth) tooDeep = true;
            return !tooDeep;
        },
        false);
    // Depth is checked first, so a text cut off for nesting is logged as too deep rather than as
    // not an object.
    if (tooDeep) {
        consoleLog("Bridge: ignored a page message nested deeper than " + std::to_string(kMaximumDepth) + " levels");
        return std::nullopt;
    }
    if (message.is_discarded() || !message.is_object()) {
        consoleLog("Bridge: ignored a page message that is not a JSON object");
        return std::nullopt;
    }
    return message;
}

std::variant<BridgeCommand, PageMessage::Refusal> PageMessage::commandOf(const Json& message) {
    std::optional<std::string> callbackId;
    // The id is read before any check so that a refusal can still answer it; an id that is not a
    // text is ignored.
    if (const auto found = message.find("callbackId"); found != message.end() && found->is_string()) {
        callbackId = found->get<std::string>();
    }
    const auto service = message.find("service");
    const auto action = message.find("action");
    if (service == message.end() || !service->is_string() || action == message.end() || !action->is_string()) {
        return Refusal{callbackId, "Invalid command: the service and the action must be texts"};
    }
    Json args = Json::array();
    // A null counts as absent, so {"args":null} runs with an empty array.
    if (const auto found = message.find("args"); found != message.end() && !found->is_null()) {
        if (!found->is_array()) return Refusal{callbackId, "Invalid command: the arguments must be an array"};
        args = *found;
    }
    return BridgeCommand(service->get<std::string>(), action->get<std::string>(), std::move(args), callbackId);
}

}  // namespace platform::bridge
