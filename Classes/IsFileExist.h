#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"

// Marker files: empty property lists in the content folder that the page names, tests and
// sets in one call, and deletes. Their names come from the page, so a name may reach into a
// sub-folder of the content folder but never out of it.
class IsFileExist : public platform::bridge::BridgePlugin {
public:
    static void registerClass(platform::bridge::BridgePluginRegistry& registry);

    // Page actions, main thread. Argument 0: {"isExistUsername": marker name}.
    void fileExist(const platform::bridge::BridgeCommand& command);   // {"fileExist": "1" | "0"}
    void deleteFile(const platform::bridge::BridgeCommand& command);  // {"deleteFiles": "1" | "0"}

    // A marker's file, or why the page's request is refused.
    struct Refusal {
        std::string message;
    };
    using MarkerFile = std::variant<std::filesystem::path, Refusal>;

    // The text under "isExistUsername" in argument 0, or a refusal naming the action.
    static std::variant<std::string, Refusal> markerName(std::string_view action, const nlohmann::ordered_json& args);

    // contentFolder + "/" + name + ".plist", refused when the name is absolute, holds a NUL or a ".."
    // component or resolves (through links too) outside the content folder.
    static MarkerFile markerFile(const std::string& contentFolder, const std::string& name);

private:
    enum class VersionLog { Logged, Silent };
    MarkerFile markerFileFor(std::string_view action, const platform::bridge::BridgeCommand& command,
                             VersionLog versionLog) const;
    void answer(const platform::bridge::BridgeCommand& command, std::string_view key, bool existed);
    void refuse(const platform::bridge::BridgeCommand& command, const Refusal& refusal);
};
