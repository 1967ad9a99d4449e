// The push service in a process of its own, logged in, printing "ready" once logged in.
// Host "service": a host that takes each message and does nothing more, so that the figures are
// the service's own. Host "plugin": the real push plug-in behind a bridge whose page is a sink,
// logged in through the page's actions, as the application runs it.
// Usage: push_service_driver <work folder> <broker port> <user name> <log file> service|plugin
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Classes/TavioPushMessagePlugin.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "platform/bridge/BridgeCommandDispatcher.h"
#include "platform/bridge/BridgeConfig.h"
#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"

namespace {

bool writeBundle(const std::filesystem::path& bundle, int port) {
    using platform::foundation::PropertyList;
    std::filesystem::create_directories(bundle);
    return PropertyList::writeFileAtomically(bundle / "Info.plist",
                                              {{"CFBundleIdentifier", "com.example.pushbench"},
                                               {"CFBundleVersion", "1"}}) &&
           PropertyList::writeFileAtomically(bundle / "TavioSDK.plist",
                                              {{"TavioSDK_Push_PlugIn_ServerURL", "127.0.0.1:" + std::to_string(port)},
                                               {"TavioAPPName", "Bench"},
                                               {"SDK_Version", "1.0"}});
}

void announceReady() {
    std::printf("ready\n");
    std::fflush(stdout);
}

class QuietHost : public TavioSDK_PushServiceDelegate {
public:
    void loginPushServiceCallback(const std::optional<std::string>& error) override {
        if (!error) announceReady();
    }
    void logoutPushServiceCallback(const std::optional<std::string>&) override {}
    void messagePushServiceCallback(const std::shared_ptr<MqttMessage>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <work folder> <broker port> <user name> <log file> service|plugin\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int port = std::stoi(argv[2]);
    const std::string user = argv[3];
    if (!std::freopen(argv[4], "a", stderr)) return 1;  // every log line is kept, in this file
    if (!writeBundle(folder / "Bench.app", port)) return 1;
    platform::foundation::Bundle::setMainBundlePath(folder / "Bench.app");
    platform::foundation::Sandbox::setHome(folder / "home");

    if (std::string(argv[5]) == "service") {
        const auto service = TavioSDK_MQTT_PushService::sharedMessenger();
        service->setDelegate(std::make_shared<QuietHost>());
        if (!service->loginPushService(user, std::nullopt)) return 1;
        for (;;) pause();  // until the benchmark kills the process
    }

    platform::bridge::BridgePluginRegistry registry;
    TavioPushMessagePlugin::registerClass(registry);
    bool announced = false;
    const auto page = std::make_shared<platform::bridge::BridgeHost>([&](std::string message) {  // main thread
        if (!announced && message.find("loginSuccess") != std::string::npos) {
            announced = true;
            announceReady();
        }
    });
    std::unique_ptr<platform::bridge::BridgeCommandDispatcher> dispatcher;
    auto& mainQueue = platform::dispatch::MainQueue::shared();
    mainQueue.async([&] {
        dispatcher = std::make_unique<platform::bridge::BridgeCommandDispatcher>(
            platform::bridge::BridgeConfig(std::map<std::string, std::string>{{"PushMessage", "TavioPushMessagePlugin"}}), registry, page);
        using platform::bridge::BridgeCommand;
        dispatcher->execute(BridgeCommand("PushMessage", "setOnMessageArrivedListenerForLogin",
                                          nlohmann::ordered_json::array(), "listener"));
        dispatcher->execute(BridgeCommand("PushMessage", "loginPushService", {user}, "login"));
    });
    mainQueue.run();  // until the benchmark kills the process
    return 0;
}
