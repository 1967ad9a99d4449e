#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/bridge/BridgeResult.h"

namespace platform::bridge {

// The texts that go to the page over the WebSocket, one JSON object each, told apart by
// "type". Invalid UTF-8 in a message is replaced, never thrown over.
namespace BridgePageMessages {

// The older path: {"type": "success", "callbackId", "result": {"status", "message", "keepCallback"}}.
std::string successEntry(const BridgeResult& result, const std::optional<std::string>& callbackId);

// The validating path: {"type": "result", "callbackId", "status", "message", "keep": 0 or 1}.
std::string resultEntry(const BridgeResult& result, const std::string& callbackId);

std::string serialise(const nlohmann::ordered_json& message);

// A result entry of either path made for the callback from, answering the callback to instead.
// Throws std::logic_error when entry is no result entry for from.
std::string withCallbackId(std::string_view entry, const std::optional<std::string>& from, const std::string& to);

}  // namespace BridgePageMessages

}  // namespace platform::bridge
