// The push service alone in a process of its own, linked with only what it needs, logged in,
// printing "ready" once logged in. Its host takes each message and does nothing more, so that
// the figures are the service's own.
// Usage: push_service_driver <work folder> <broker port> <user name> <log file>
#include <unistd.h>

#include <memory>

#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "bench/push/DriverSetup.h"

namespace {

class QuietHost : public TavioSDK_PushServiceDelegate {
public:
    void loginPushServiceCallback(const std::optional<std::string>& error) override {
        if (!error) DriverSetup::announceReady();
    }
    void logoutPushServiceCallback(const std::optional<std::string>&) override {}
    void messagePushServiceCallback(const std::shared_ptr<MqttMessage>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (!DriverSetup::prepare(argc, argv)) return 2;
    const auto service = TavioSDK_MQTT_PushService::sharedMessenger();
    service->setDelegate(std::make_shared<QuietHost>());
    if (!service->loginPushService(argv[3], std::nullopt)) return 1;
    for (;;) pause();  // until the benchmark kills the process
}
