/*
 * Supplies the fixture and the recording host behind the push service integration tests.
 * RecordingHost appends each delegate call under a mutex and wakes waiters, so a test can block in
 * waitFor until enough calls of one method have arrived and then read a copy of them.
 * PushServiceTest writes a throwaway app bundle and settings list, then points the platform's main
 * bundle, sandbox home and user defaults at them. prepare therefore has to run before service() or
 * any login. The log helpers count whole captured lines.
 */
#include "tests/integration/push/PushTestSupport.h"

#include <algorithm>
#include <thread>

#include "TavioSDK_MQTT_PushService/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"

namespace push_test {

using platform::foundation::UserDefaults;

void RecordingHost::messagePushServiceCallback(const std::shared_ptr<MqttMessage>& message) {
    // The call is recorded before the handler runs, so a handler that throws still leaves its
    // message counted.
    record(HostCall("message", std::nullopt, std::nullopt, message));
    if (messageHandler) messageHandler(*message);
}

void RecordingHost::record(HostCall call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Waiters are woken only after the lock is released, so they do not block again on the mutex
    // at once.
    changed_.notify_all();
}

std::vector<HostCall> RecordingHost::calls(const std::string& method) const {
    std::lock_guard lock(mutex_);
    std::vector<HostCall> matching;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(matching),
                 [&](const HostCall& call) { return call.method == method; });
    return matching;
}

std::vector<HostCall> RecordingHost::waitFor(const std::string& method, std::size_t count,
                                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    const auto enough = [&] {
        return static_cast<std::size_t>(std::count_if(
                   calls_.begin(), calls_.end(), [&](const HostCall& call) { return call.method == method; })) >= count;
    };
    // The result of wait_for is ignored: on a timeout the caller still gets whatever calls arrived
    // and checks the count itself. For example, waitFor("logout", 2) after only one logout returns
    // one entry.
    changed_.wait_for(lock, timeout, enough);
    // calls() takes mutex_ again, so the lock is dropped first.
    lock.unlock();
    return calls(method);
}

void PushServiceTest::SetUp() {
    // The service is created once per process; a second case in the same process would see
    // the first one's bundle.
    static bool processUsed = false;
    if (processUsed) GTEST_SKIP() << "each push service case needs its own process (run through ctest)";
    processUsed = true;
    pushServer_.emplace(broker_, std::vector<std::string>{"TAVIO/#"});
}

void PushServiceTest::prepare(const BundleSettings& settings) {
    namespace fs = std::filesystem;
    const fs::path bundle = folder_ / "Test.app";
    fs::create_directories(bundle);
    nlohmann::ordered_json info{{"CFBundleIdentifier", "com.example.pushtest"}, {"CFBundleVersion", "1"}};
    ASSERT_TRUE(platform::foundation::PropertyList::writeFileAtomically(bundle / "Info.plist", info));
    if (settings.writeTavioSdkList) {
        nlohmann::ordered_json config = nlohmann::ordered_json::object();
        if (settings.serverUrl) {
            std::string url = *settings.serverUrl;
            if (const auto at = url.find("{port}"); at != std::string::npos) {
                url.replace(at, 6, std::to_string(broker_.port()));
            }
            config["TavioSDK_Push_PlugIn_ServerURL"] = url;
        }
        if (settings.appName) config["TavioAPPName"] = *settings.appName;
        config["SDK_Version"] = "1.0";
        ASSERT_TRUE(platform::foundation::PropertyList::writeFileAtomically(bundle / "TavioSDK.plist", config));
    }
    platform::foundation::Bundle::setMainBundlePath(bundle);
    platform::foundation::Sandbox::setHome(folder_ / "home");
    if (settings.deviceToken) UserDefaults::standard().setObject("newDeviceToken", *settings.deviceToken);
}

std::shared_ptr<TavioSDK_MQTT_PushService> PushServiceTest::service() {
    const auto service = TavioSDK_MQTT_PushService::sharedMessenger();
    // The delegate is set only when none is set, so the first access wires host_ and later
    // accesses leave it alone.
    if (!service->delegate()) service->setDelegate(host_);
    return service;
}

void PushServiceTest::loginAndWait(const std::optional<std::string>& user, std::size_t loginNumber) {
    ASSERT_NE(service()->loginPushService(user, std::nullopt), nullptr);
    const auto logins = host_->waitFor("login", loginNumber);
    ASSERT_EQ(logins.size(), loginNumber) << "the login was not reported";
    // The newest login's outcome must carry no error text, which is how success is reported.
    ASSERT_EQ(logins.back().text, std::nullopt);
}

std::optional<std::string> PushServiceTest::storedDefault(const std::string& key) const {
    return UserDefaults::standard().stringForKey(key);
}

std::size_t PushServiceTest::logCount(const std::string& line) const {
    const auto lines = log_.lines();
    // Lines must match exactly: a line that merely contains the text is not counted.
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool PushServiceTest::waitForLogCount(const std::string& line, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return logCount(line) >= count; }, timeout);
}

std::string PushServiceTest::clientAndDevice() {
    const auto svc = service();
    return R"("clientId":")" + svc->md5clientID().value_or("?") + R"(","deviceId":")" +
           svc->appInfo()->deviceID().value_or("?") + R"(")";
}

}  // namespace push_test
