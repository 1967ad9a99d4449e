// The push service as the application runs it: the real push plug-in behind the real bridge
// server, whose page is the benchmark's own WebSocket client. Prints the page's URL, then
// "ready" once it serves; the page logs in through the plug-in's actions.
// Usage: push_plugin_driver <work folder> <broker port> <user name> <log file>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "Classes/TavioPushMessagePlugin.h"
#include "bench/push/DriverSetup.h"
#include "platform/bridge/BridgeCommandDispatcher.h"
#include "platform/bridge/BridgeConfig.h"
#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/bridge/BridgeServer.h"
#include "platform/dispatch/MainQueue.h"

int main(int argc, char** argv) {
    if (!DriverSetup::prepare(argc, argv)) return 2;
    using namespace platform::bridge;
    auto& registry = BridgePluginRegistry::shared();
    TavioPushMessagePlugin::registerClass(registry);
    auto& server = BridgeServer::shared();
    std::printf("URL: %s\n", server.start(0).c_str());
    std::unique_ptr<BridgeCommandDispatcher> dispatcher;
    auto& mainQueue = platform::dispatch::MainQueue::shared();
    mainQueue.async([&] {
        auto host = std::make_shared<BridgeHost>([](PageDelivery delivery) {  // main thread
            BridgeServer::shared().deliverToPage(std::move(delivery));
        });
        dispatcher = std::make_unique<BridgeCommandDispatcher>(
            BridgeConfig(std::map<std::string, std::string>{{"PushMessage", "TavioPushMessagePlugin"}}), registry,
            std::move(host));
        server.setCommandHandler([&](const BridgeCommand& command) { dispatcher->execute(command); });
        DriverSetup::announceReady();
    });
    mainQueue.run();  // until the benchmark kills the process
    return 0;
}
