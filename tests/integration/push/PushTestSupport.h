#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_PushServiceDelegate.h"
#include "mqtt/MqttMessage.h"
#include "platform/foundation/ConsoleLog.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WirePublisher.h"
#include "tests/support/WireSubscriber.h"

namespace push_test {

using namespace std::chrono_literals;

// One call a host received.
struct HostCall {
    HostCall(std::string method, std::optional<std::string> text = std::nullopt,
             std::optional<std::string> second = std::nullopt, std::shared_ptr<MqttMessage> message = nullptr)
        : method(std::move(method)), text(std::move(text)), second(std::move(second)), message(std::move(message)) {}

    std::string method;
    std::optional<std::string> text;
    std::optional<std::string> second;
    std::shared_ptr<MqttMessage> message;
};

// A host that implements every method and records each call; messageHandler may throw.
class RecordingHost : public TavioSDK_PushServiceDelegate {
public:
    void loginPushServiceCallback(const std::optional<std::string>& error) override {
        record(HostCall("login", error));
    }
    void logoutPushServiceCallback(const std::optional<std::string>& error) override {
        record(HostCall("logout", error));
    }
    void messagePushServiceCallback(const std::shared_ptr<MqttMessage>& message) override;
    void connectCallbacks(const std::optional<std::string>& error) override { record(HostCall("connect", error)); }
    void subscribeCallbacks(const std::optional<std::string>& topicFilter,
                            const std::optional<std::string>& error) override {
        record(HostCall("subscribe", topicFilter, error));
    }
    void publishCallbacks(const std::optional<std::string>& error) override { record(HostCall("publish", error)); }
    void onMessageArrived(const std::shared_ptr<MqttMessage>& message) override {
        record(HostCall("arrived", std::nullopt, std::nullopt, message));
    }
    void onConnectionLost(const std::string& cause) override { record(HostCall("lost", cause)); }

    std::function<void(const MqttMessage&)> messageHandler;

    // The calls of one method, once there are at least count of them (fewer after the timeout).
    std::vector<HostCall> waitFor(const std::string& method, std::size_t count = 1,
                                  std::chrono::milliseconds timeout = 10s) const;
    std::vector<HostCall> calls(const std::string& method) const;

private:
    void record(HostCall call);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<HostCall> calls_;
};

using tavio::test::waitUntil;

struct BundleSettings {
    bool writeTavioSdkList = true;
    // Absent: the list has no server entry. "{port}" stands for the test broker's port.
    std::optional<std::string> serverUrl = "127.0.0.1:{port}";
    std::optional<std::string> appName = "TestApp";
    // The printed form of a 32-byte device token, as the application delegate stores it.
    std::optional<std::string> deviceToken =
        "<0a1b2c3d 4e5f6071 8293a4b5 c6d7e8f9 00112233 44556677 8899aabb ccddeeff>";
};

// Each case runs in its own process (the push service is a process singleton) with its own
// broker, bundle, home folder and test push server on "TAVIO/#".
class PushServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Writes the bundle and points the platform at it; call before the first service().
    void prepare(const BundleSettings& settings = {});
    std::shared_ptr<TavioSDK_MQTT_PushService> service();

    // Logs user in through the configuration and waits for the host's login callback.
    void loginAndWait(const std::optional<std::string>& user, std::size_t loginNumber = 1);
    std::string userTopic(const std::string& user) const { return "TAVIO/TestApp/USERS/" + user + "/"; }

    std::optional<std::string> storedDefault(const std::string& key) const;
    std::size_t logCount(const std::string& line) const;
    bool waitForLogCount(const std::string& line, std::size_t count, std::chrono::milliseconds timeout = 10s) const;

    // JSON text fragments of the announcements: "clientId":"...","deviceId":"..."
    std::string clientAndDevice();

    tavio::test::MosquittoBroker broker_;
    tavio::test::TempDir folder_;
    std::optional<tavio::test::WireSubscriber> pushServer_;
    platform::foundation::ConsoleLog::Capture log_;
    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
};

}  // namespace push_test
