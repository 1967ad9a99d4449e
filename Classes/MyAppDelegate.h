#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bridge/BridgeViewController.h"
#include "platform/hybrid/HybridAppDelegate.h"
#include "platform/hybrid/HybridInitDelegate.h"
#include "platform/hybrid/HybridInitResult.h"

// The application delegate: registers for notifications, shows the splash screen, starts the
// hybrid framework and, once it has started, the web view with the main page. It keeps the
// device token in the user defaults for the push service and holds the single-sign-on
// parameters. Everything here runs on the main thread.
class MyAppDelegate : public platform::hybrid::HybridAppDelegate, public platform::hybrid::HybridInitDelegate {
public:
    static constexpr unsigned portraitOrientationMask = 2;
    static constexpr int portraitOrientation = 1;

    bool didFinishLaunchingWithOptions(platform::uikit::Application& application,
                                       const nlohmann::ordered_json& launchOptions) override;

    // The application keeps to portrait.
    unsigned supportedInterfaceOrientations() const { return portraitOrientationMask; }
    bool shouldAutorotateToInterfaceOrientation(int orientation) const { return orientation == portraitOrientation; }
    unsigned supportedInterfaceOrientationsForWindow() const { return portraitOrientationMask; }
    bool shouldAutorotate() const { return false; }

    void hybInitWebFrameworkDidCompleteWithResult(const platform::hybrid::HybridInitResult& result) override;
    void hybInitDidCompleteSuccessfully();
    void hybInitDidFailWithResult(const platform::hybrid::HybridInitResult& result);

    // Stored under "newDeviceToken" in its printed form; not passed to the base class.
    void didRegisterForRemoteNotificationsWithDeviceToken(platform::uikit::Application& application,
                                                          const std::vector<std::uint8_t>& deviceToken) override;
    void didReceiveRemoteNotification(platform::uikit::Application&, const nlohmann::ordered_json&) override {}

    // "<" lower-case hex, a blank after every fourth byte but the last, ">": 73 characters for
    // 32 bytes.
    static std::string printedDeviceToken(const std::vector<std::uint8_t>& deviceToken);

    // The single-sign-on parameters; none at launch, and nothing in the application sets them.
    const std::optional<nlohmann::ordered_json>& keyValue_Parm() const { return keyValue_Parm_; }
    void setKeyValue_Parm(std::optional<nlohmann::ordered_json> parameters) { keyValue_Parm_ = std::move(parameters); }

    // The web view's controller once start-up succeeded; null before and after a failure.
    const platform::bridge::BridgeViewController* webViewController() const { return webViewController_.get(); }

private:
    std::optional<nlohmann::ordered_json> keyValue_Parm_;
    std::unique_ptr<platform::bridge::BridgeViewController> webViewController_;
};
