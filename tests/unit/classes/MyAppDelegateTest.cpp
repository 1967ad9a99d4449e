/*
 * Checks MyAppDelegate's printed device token and its launch. Each launch uses a temporary bundle
 * and home, with the main queue run by MainLoopThread. launch writes Info.plist and optionally
 * www/index.html, points Bundle and Sandbox at the temporary folders, sets the badge and delegate,
 * then calls didFinishLaunchingWithOptions on the main queue. Start-up then ends later with either
 * a web view controller or an alert, which startUpEnded checks on the main queue.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Classes/MyAppDelegate.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/hybrid/HybridFramework.h"
#include "platform/uikit/Application.h"
#include "tests/support/MainLoopThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using platform::dispatch::MainQueue;
using platform::uikit::Application;

namespace {

using tavio::test::waitUntil;

TEST(PrintedDeviceTokenTest, LowerCaseHexInGroupsOfFourBytesBetweenBrackets) {
    std::vector<std::uint8_t> token32(32);
    // The bytes are 0xA0 to 0xBF. Thirty-two bytes give 64 hex digits, 7 spaces between eight
    // four-byte groups and 2 brackets, 73 characters in all.
    for (std::size_t i = 0; i < token32.size(); ++i) token32[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::string printed = MyAppDelegate::printedDeviceToken(token32);
    EXPECT_EQ(printed.size(), 73u);
    EXPECT_EQ(printed, "<a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf b0b1b2b3 b4b5b6b7 b8b9babb bcbdbebf>");
    // Five bytes give one full group and then the last byte alone, with leading zeros kept. No
    // bytes give just the brackets.
    EXPECT_EQ(MyAppDelegate::printedDeviceToken({0x00, 0x0f, 0xf0, 0xff, 0x10}), "<000ff0ff 10>");
    EXPECT_EQ(MyAppDelegate::printedDeviceToken({}), "<>");
}

// A launch in a private sandbox with a bundle that has a web application, or none.
class LaunchTest : public ::testing::Test {
protected:
    void launch(bool withMainPage, int badge) {
        platform::foundation::PropertyList::writeFileAtomically(
            bundle / "Info.plist", {{"CFBundleIdentifier", "com.tavio.launch-test"}, {"CFBundleDisplayName", "Launch"}});
        if (withMainPage) {
            fs::create_directories(bundle / "www");
            std::ofstream(bundle / "www" / "index.html") << "<!DOCTYPE html><title>main</title>";
        }
        platform::foundation::Bundle::setMainBundlePath(bundle.path());
        platform::foundation::Sandbox::setHome(home.path());
        application.setApplicationIconBadgeNumber(badge);
        application.setDelegate(delegate);
        // sync waits for the main queue, so launchAnswer is set before launch returns.
        MainQueue::shared().sync([&] { launchAnswer = delegate->didFinishLaunchingWithOptions(application, {}); });
    }

    bool startUpEnded() {
        bool ended = false;
        // Either a web view controller or any shown alert counts as the end of start-up.
        MainQueue::shared().sync([&] { ended = delegate->webViewController() || !application.shownAlerts().empty(); });
        return ended;
    }

    tavio::test::TempDir bundle;
    tavio::test::TempDir home;
    tavio::test::MainLoopThread loop;
    Application& application = Application::shared();
    std::shared_ptr<MyAppDelegate> delegate = std::make_shared<MyAppDelegate>();
    bool launchAnswer = false;
};

TEST_F(LaunchTest, ASuccessfulStartShowsTheMainPageWithoutAlert) {
    launch(true, 3);
    EXPECT_TRUE(launchAnswer);
    // A badge of 3 becomes 2.
    EXPECT_EQ(application.applicationIconBadgeNumber(), 2) << "one launch takes one off the badge";
    EXPECT_EQ(application.enabledRemoteNotificationTypes(), 7u);

    ASSERT_TRUE(waitUntil([&] { return startUpEnded(); }));
    MainQueue::shared().sync([&] {
        ASSERT_NE(delegate->webViewController(), nullptr);
        EXPECT_EQ(delegate->webViewController()->startPage(), platform::hybrid::HybridFramework::shared().mainPagePath());
        EXPECT_TRUE(delegate->webViewController()->isViewLoaded());
    });
    EXPECT_TRUE(application.shownAlerts().empty());
}

TEST_F(LaunchTest, AFailedStartShowsTheErrorAlertAndNoWebView) {
    launch(false, 0);
    EXPECT_EQ(application.applicationIconBadgeNumber(), 0) << "a badge of 0 stays 0";

    ASSERT_TRUE(waitUntil([&] { return startUpEnded(); }));
    const auto alerts = application.shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "ERROR");
    EXPECT_EQ(alerts[0].button, "OK");
    // With no www folder in the bundle, the alert's message must mention "www".
    EXPECT_NE(alerts[0].message.find("www"), std::string::npos) << alerts[0].message;
    MainQueue::shared().sync([&] { EXPECT_EQ(delegate->webViewController(), nullptr); });
}

TEST_F(LaunchTest, TheDeviceTokenIsStoredInPrintedFormAndEachReportReplacesIt) {
    launch(false, 0);
    auto& defaults = platform::foundation::UserDefaults::standard();
    // A token is stored even when start-up fails. Its 73 characters match the printed form of a
    // 32-byte token.
    ASSERT_TRUE(waitUntil([&] { return defaults.stringForKey("newDeviceToken").has_value(); }));
    EXPECT_EQ(defaults.stringForKey("newDeviceToken")->size(), 73u);

    MainQueue::shared().sync([&] {
        // A later report overwrites the stored token with its own printed form.
        delegate->didRegisterForRemoteNotificationsWithDeviceToken(application, {0xde, 0xad, 0xbe, 0xef, 0x01});
    });
    EXPECT_EQ(defaults.stringForKey("newDeviceToken"), "<deadbeef 01>");
}

}  // namespace
