#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::uikit {

class Application;

// The application's delegate. Every method has an empty default; all calls arrive on the
// main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    virtual bool didFinishLaunchingWithOptions(Application&, const nlohmann::ordered_json& /*launchOptions*/) {
        return true;
    }
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillTerminate(Application&) {}

    virtual void didRegisterForRemoteNotificationsWithDeviceToken(Application&,
                                                                  const std::vector<std::uint8_t>& /*deviceToken*/) {}
    virtual void didFailToRegisterForRemoteNotificationsWithError(Application&, const std::string& /*error*/) {}
    virtual void didReceiveRemoteNotification(Application&, const nlohmann::ordered_json& /*userInfo*/) {}
};

}  // namespace platform::uikit
