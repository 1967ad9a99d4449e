#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bridge/BridgeCommandDispatcher.h"
#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "tests/support/MainLoopThread.h"

namespace tavio::test {

// Drives plug-ins the way the bridge does: commands run on the main thread through a real
// dispatcher, and every message meant for the page is recorded as parsed JSON.
class PluginHarness {
public:
    // Service names map to the class names registered by registerClasses.
    explicit PluginHarness(std::map<std::string, std::string> classesByService);
    ~PluginHarness();

    platform::bridge::BridgePluginRegistry& registry() { return registry_; }

    // Runs one command and answers the page messages it produced, in order.
    std::vector<nlohmann::ordered_json> execute(const std::string& service, const std::string& action,
                                                nlohmann::ordered_json args,
                                                std::optional<std::string> callbackId = "cb1");
    struct Command {
        std::string service;
        std::string action;
        nlohmann::ordered_json args;
        std::optional<std::string> callbackId;
    };
    // Runs the commands back to back in one turn of the main loop, as a page's burst arrives.
    void executeBurst(std::vector<Command> commands);
    // The validating path's message of a command that answers exactly once.
    nlohmann::ordered_json executeForResult(const std::string& service, const std::string& action,
                                            nlohmann::ordered_json args);

    std::vector<nlohmann::ordered_json> pageMessages() const;

private:
    MainLoopThread loop_;
    platform::bridge::BridgePluginRegistry registry_;
    std::map<std::string, std::string> classesByService_;
    mutable std::mutex mutex_;
    std::vector<nlohmann::ordered_json> messages_;  // guarded by mutex_
    std::shared_ptr<platform::bridge::BridgeHost> host_;
    std::unique_ptr<platform::bridge::BridgeCommandDispatcher> dispatcher_;
};

}  // namespace tavio::test
