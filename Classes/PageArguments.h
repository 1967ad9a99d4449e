#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgePlugin.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/foundation/ConsoleLog.h"

// A page argument that is missing or of the wrong kind. Its text tells the page which one.
class InvalidPageArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The argument array of one page command, read by index with the conversions the actions use.
// Every reader throws InvalidPageArgument for a missing element or one it cannot convert, so
// an action reads all its arguments before it makes any request.
class PageArguments {
public:
    // action names the command in error texts; args is the command's argument array.
    PageArguments(std::string action, const nlohmann::ordered_json& args);

    // The element itself, unconverted (a null included).
    const nlohmann::ordered_json& asSent(std::size_t index, std::string_view role) const;
    std::string text(std::size_t index, std::string_view role) const;
    // A text, or none for a null.
    std::optional<std::string> optionalText(std::size_t index, std::string_view role) const;
    std::int32_t integer(std::size_t index, std::string_view role) const;
    bool flag(std::size_t index, std::string_view role) const { return integer(index, role) != 0; }
    const nlohmann::ordered_json& object(std::size_t index, std::string_view role) const;

    // A value's integer: a number with its fraction dropped, a text's leading decimal integer
    // (leading blanks and a sign allowed; any other text gives 0), true 1 and false 0; both
    // held to the 32-bit range. None for a null, an array or an object.
    static std::optional<std::int32_t> integerValue(const nlohmann::ordered_json& value);

    // The one check for every name or path from the page that reaches the file system, in every
    // plug-in: what it holds that it must not, naming it ("a NUL character: a\0b"), or nothing
    // when it may be used. A NUL, because the C library would cut the name there and reach
    // another file; a ".." component, because it leads out of its folder.
    static std::optional<std::string> fileSystemNameProblem(std::string_view name);

    // For readers of values nested in an argument: an error naming this command.
    InvalidPageArgument invalid(std::size_t index, std::string_view role, std::string_view problem) const;

private:
    std::string action_;
    const nlohmann::ordered_json& args_;
};

// Runs an action's body with the command's arguments. When one is ill-formed the command is
// answered StatusError with the reason, through the older path, and nothing else happens.
// Main thread.
template <typename Body>
void withPageArguments(platform::bridge::BridgePlugin& plugin, const platform::bridge::BridgeCommand& command,
                       std::string action, Body&& body) {
    try {
        body(PageArguments(std::move(action), command.args()));
    } catch (const InvalidPageArgument& error) {
        platform::foundation::consoleLog(error.what());
        plugin.reportSuccess(platform::bridge::BridgeResult(platform::bridge::BridgeResult::StatusError, error.what()),
                             command.callbackId());
    }
}
