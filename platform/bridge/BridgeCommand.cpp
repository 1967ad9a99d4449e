/*
 * Any args value that is not an array, such as null or an object, becomes an empty array, so
 * args() is always an array.
 */
#include "platform/bridge/BridgeCommand.h"

namespace platform::bridge {

BridgeCommand::BridgeCommand(std::string service, std::string action, nlohmann::ordered_json args,
                             std::optional<std::string> callbackId)
    : service_(std::move(service)),
      action_(std::move(action)),
      args_(args.is_array() ? std::move(args) : nlohmann::ordered_json::array()),
      callbackId_(std::move(callbackId)) {}

}  // namespace platform::bridge
