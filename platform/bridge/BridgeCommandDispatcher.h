#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgeConfig.h"
#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"

namespace platform::bridge {

// Runs the page's commands on the main thread, one at a time: finds the plug-in class for
// the service, makes its one instance on first use and calls the action. An unknown service,
// class or action, or an action that throws, answers the command with StatusError.
class BridgeCommandDispatcher {
public:
    BridgeCommandDispatcher(BridgeConfig config, const BridgePluginRegistry& registry,
                            std::shared_ptr<BridgeHost> host);
    ~BridgeCommandDispatcher();
    BridgeCommandDispatcher(const BridgeCommandDispatcher&) = delete;
    BridgeCommandDispatcher& operator=(const BridgeCommandDispatcher&) = delete;

    void execute(const BridgeCommand& command);  // main thread
    void resetPlugins();                         // main thread: a newer page took over

    BridgeHost& host() const { return *host_; }

private:
    std::shared_ptr<BridgePlugin> pluginForClass(const std::string& className,
                                                 const BridgePluginRegistry::PluginClass& pluginClass);
    void answerError(const BridgeCommand& command, const std::string& message);

    BridgeConfig config_;
    const BridgePluginRegistry& registry_;
    std::shared_ptr<BridgeHost> host_;
    std::map<std::string, std::shared_ptr<BridgePlugin>> pluginsByClass_;
};

}  // namespace platform::bridge
