/*
 * Starts the application: registers for badge, sound and alert notifications, runs the base
 * class's launch, shows the splash and starts the web framework with this delegate as its init
 * delegate. The framework's answer comes back through hybInitWebFrameworkDidCompleteWithResult,
 * which either builds the web view's controller on the main page or shows an error alert. Device
 * tokens are printed as grouped hex and stored in the user defaults.
 */
#include "Classes/MyAppDelegate.h"

#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/hybrid/HybridFramework.h"
#include "platform/uikit/Application.h"

using platform::foundation::consoleLog;
using platform::hybrid::HybridFramework;
using platform::uikit::Application;

bool MyAppDelegate::didFinishLaunchingWithOptions(Application& application,
                                                  const nlohmann::ordered_json& launchOptions) {
    // The three notification kinds are OR-ed into one bit mask for a single registration.
    constexpr unsigned badgeSoundAlert = platform::uikit::RemoteNotificationTypeBadge |
                                         platform::uikit::RemoteNotificationTypeSound |
                                         platform::uikit::RemoteNotificationTypeAlert;
    application.registerUserNotificationSettings(badgeSoundAlert);
    application.registerForRemoteNotifications();

    // The base launch runs before the splash and the web framework start; its return value is what
    // this method returns.
    const bool answer = HybridAppDelegate::didFinishLaunchingWithOptions(application, launchOptions);

    // The window and its empty root view are the browser's shell page, which the splash covers
    // until the web view takes its place.
    HybridFramework::shared().showSplash();
    // Passing *this makes this delegate receive hybInitWebFrameworkDidCompleteWithResult when
    // start-up ends.
    HybridFramework::shared().startWebFramework(*this);

    // One launch takes one off the badge; it is not cleared.
    if (const int badge = application.applicationIconBadgeNumber(); badge > 0) {
        application.setApplicationIconBadgeNumber(badge - 1);
    }
    return answer;
}

void MyAppDelegate::hybInitWebFrameworkDidCompleteWithResult(const platform::hybrid::HybridInitResult& result) {
    // Status 0 alone counts as success; any other status shows the result's message in an alert.
    if (result.status() == 0) {
        hybInitDidCompleteSuccessfully();
    } else {
        hybInitDidFailWithResult(result);
    }
}

void MyAppDelegate::hybInitDidCompleteSuccessfully() {
    auto controller = std::make_unique<platform::bridge::BridgeViewController>();
    controller->setStartPage(HybridFramework::shared().mainPagePath());  // before the view is first loaded
    controller->loadViewIfNeeded();
    // Stored only after the view has loaded, so webViewController() stays null until here.
    webViewController_ = std::move(controller);
}

void MyAppDelegate::hybInitDidFailWithResult(const platform::hybrid::HybridInitResult& result) {
    Application::shared().showAlert("ERROR", result.message(), "OK");
}

void MyAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(Application& /*application*/,
                                                                     const std::vector<std::uint8_t>& deviceToken) {
    const std::string printed = printedDeviceToken(deviceToken);
    consoleLog("Receive DeviceToken: " + printed);
    platform::foundation::UserDefaults::standard().setObject("newDeviceToken", printed);
}

std::string MyAppDelegate::printedDeviceToken(const std::vector<std::uint8_t>& deviceToken) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string printed = "<";
    for (std::size_t index = 0; index < deviceToken.size(); ++index) {
        // Example: bytes 00 11 22 33 44 55 66 77 give "<00112233 44556677>"; there is no blank
        // before the first byte or after the last.
        if (index > 0 && index % 4 == 0) printed += ' ';
        // High nibble first, then low, so byte 0xa5 prints as "a5".
        printed += digits[deviceToken[index] >> 4];
        printed += digits[deviceToken[index] & 0x0f];
    }
    printed += '>';
    return printed;
}
