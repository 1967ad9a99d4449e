/*
 * Builds the service-to-class map the dispatcher reads. fromMainBundle looks for
 * BridgeConfig.plist in the main bundle, and fromFile reads its "Plugins" dictionary. A missing
 * file, content that is not a dictionary or a missing or non-dictionary "Plugins" entry each give
 * an empty config and one log line, so every service then answers "Class not found". A class name
 * that is not a text is skipped alone, with its own log line.
 */
#include "platform/bridge/BridgeConfig.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"

namespace platform::bridge {

using foundation::consoleLog;

BridgeConfig::BridgeConfig(std::map<std::string, std::string> classesByService)
    : classesByService_(std::move(classesByService)) {}

BridgeConfig BridgeConfig::fromMainBundle() {
    const auto file = foundation::Bundle::mainBundle().pathForResource("BridgeConfig", "plist");
    if (!file) {
        consoleLog("Bridge: the bundle has no BridgeConfig.plist; no service is available to the page");
        return {};
    }
    return fromFile(*file);
}

BridgeConfig BridgeConfig::fromFile(const std::filesystem::path& file) {
    const auto contents = foundation::PropertyList::readFile(file);
    // contains is tested first because reading a missing key through a const nlohmann::json object
    // is undefined.
    const auto* plugins = contents && contents->is_object() && contents->contains("Plugins")
                              ? &(*contents)["Plugins"]
                              : nullptr;
    if (!plugins || !plugins->is_object()) {
        consoleLog("Bridge: " + file.string() + " has no \"Plugins\" dictionary; no service is available to the page");
        return {};
    }
    std::map<std::string, std::string> classesByService;
    for (const auto& [service, className] : plugins->items()) {
        // For example "Echo": 5 is logged and left out, while the other services are kept.
        if (className.is_string()) {
            classesByService.emplace(service, className.get<std::string>());
        } else {
            consoleLog("Bridge: ignoring the service \"" + service + "\": its class name is not a text");
        }
    }
    return BridgeConfig(std::move(classesByService));
}

std::optional<std::string> BridgeConfig::classForService(const std::string& service) const {
    const auto found = classesByService_.find(service);
    // None here makes execute answer the command with "Class not found".
    if (found == classesByService_.end()) return std::nullopt;
    return found->second;
}

}  // namespace platform::bridge
