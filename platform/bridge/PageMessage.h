#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/bridge/BridgeCommand.h"

namespace platform::bridge {

// A text the page sent over the WebSocket, read as the bridge server reads it.
class PageMessage {
public:
    // Copying and printing a JSON value recurse once per level of nesting, so a page value
    // nested millions deep (a few megabytes of brackets) would exhaust the stack; real page
    // values stay far shallower than this.
    static constexpr int kMaximumDepth = 512;

    // Why an "exec" message runs nothing, and the callback id to tell it to, if it has one.
    struct Refusal {
        std::optional<std::string> callbackId;
        std::string text;
    };

    // None, and logged, when the text is not a JSON object or nests too deep. Parsing itself
    // does not recurse.
    static std::optional<nlohmann::ordered_json> read(std::string_view text);

    // The command an "exec" message asks for: "service" and "action" texts, "args" an array
    // (absent or null: none), "callbackId" when it is a text.
    static std::variant<BridgeCommand, Refusal> commandOf(const nlohmann::ordered_json& message);
};

}  // namespace platform::bridge
