// The push service as the application runs it: the real push plug-in behind a bridge whose page
// is a sink, logged in through the page's actions; prints "ready" once the page hears of the
// login.
// Usage: push_plugin_driver <work folder> <broker port> <user name> <log file>
#include <map>
#include <memory>
#include <string>

#include "Classes/TavioPushMessagePlugin.h"
#include "bench/push/DriverSetup.h"
#include "platform/bridge/BridgeCommandDispatcher.h"
#include "platform/bridge/BridgeConfig.h"
#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/dispatch/MainQueue.h"

int main(int argc, char** argv) {
    if (!DriverSetup::prepare(argc, argv)) return 2;
    const std::string user = argv[3];
    platform::bridge::BridgePluginRegistry registry;
    TavioPushMessagePlugin::registerClass(registry);
    bool announced = false;
    const auto page = std::make_shared<platform::bridge::BridgeHost>([&](std::string message) {  // main thread
        if (!announced && message.find("loginSuccess") != std::string::npos) {
            announced = true;
            DriverSetup::announceReady();
        }
    });
    std::unique_ptr<platform::bridge::BridgeCommandDispatcher> dispatcher;
    auto& mainQueue = platform::dispatch::MainQueue::shared();
    mainQueue.async([&] {
        dispatcher = std::make_unique<platform::bridge::BridgeCommandDispatcher>(
            platform::bridge::BridgeConfig(std::map<std::string, std::string>{{"PushMessage", "TavioPushMessagePlugin"}}),
            registry, page);
        using platform::bridge::BridgeCommand;
        dispatcher->execute(BridgeCommand("PushMessage", "setOnMessageArrivedListenerForLogin",
                                          nlohmann::ordered_json::array(), "listener"));
        dispatcher->execute(BridgeCommand("PushMessage", "loginPushService", {user}, "login"));
    });
    mainQueue.run();  // until the benchmark kills the process
    return 0;
}
