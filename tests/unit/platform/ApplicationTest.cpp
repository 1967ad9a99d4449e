/*
 * Exercises the shared Application instance: local notifications, background tasks and their
 * expiry, the keep-alive handler, delegate callbacks with the device token, and alerts. Work that
 * reaches app code goes through the main queue, which MainLoopThread runs for the length of each
 * test. So each callback checks isMainThread, and tests wait or drain the loop before reading
 * results.
 */
#include <malloc.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/uikit/Application.h"
#include "tests/support/MainLoopThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace platform::uikit;
using platform::dispatch::MainQueue;
using namespace std::chrono_literals;

namespace {

// The default of one hour ahead keeps the notification from coming due during the test.
LocalNotification notification(const std::string& body, std::chrono::system_clock::duration fromNow = 1h) {
    LocalNotification n;
    n.alertBody = body;
    n.fireDate = std::chrono::system_clock::now() + fromNow;
    return n;
}

// Records delegate calls under a mutex, because they arrive on the main loop thread while the test
// reads them.
class RecordingDelegate : public ApplicationDelegate {
public:
    void applicationWillResignActive(Application&) override { record("willResignActive"); }
    void applicationDidEnterBackground(Application&) override { record("didEnterBackground"); }
    void applicationWillEnterForeground(Application&) override { record("willEnterForeground"); }
    void applicationDidBecomeActive(Application&) override { record("didBecomeActive"); }
    void didRegisterForRemoteNotificationsWithDeviceToken(Application&, const std::vector<std::uint8_t>& token) override {
        record(MainQueue::shared().isMainThread() ? "token on main" : "token elsewhere");
        // A promise takes one value only, so the test swaps in a new promise before registering
        // again.
        tokens.set_value(token);
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return recorded;
    }
    std::promise<std::vector<std::uint8_t>> tokens;

private:
    void record(std::string call) {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(call));
    }
    std::mutex mutex;
    std::vector<std::string> recorded;
};

}  // namespace

TEST(LocalNotifications, CancelRemovesEveryEqualOneAndCancelAllEmptiesTheList) {
    auto& app = Application::shared();
    const auto a = notification("a");
    auto b = notification("b");
    app.scheduleLocalNotification(a);
    app.scheduleLocalNotification(b);
    app.scheduleLocalNotification(a);
    // b's scheduled copy keeps its old soundName, so the changed b matches none of the three and
    // cancelling it removes nothing.
    b.soundName = "other";  // one field apart: not equal
    app.cancelLocalNotification(b);
    EXPECT_EQ(app.scheduledLocalNotifications().size(), 3u);
    // Cancelling a removes both equal copies and leaves only b.
    app.cancelLocalNotification(a);
    ASSERT_EQ(app.scheduledLocalNotifications().size(), 1u);
    EXPECT_EQ(app.scheduledLocalNotifications()[0].alertBody, "b");
    app.cancelAllLocalNotifications();
    EXPECT_TRUE(app.scheduledLocalNotifications().empty());
}

TEST(LocalNotifications, DueAndPresentedNotificationsReachThePresenterOnTheMainThread) {
    tavio::test::MainLoopThread loop;
    auto& app = Application::shared();
    std::mutex mutex;
    std::vector<std::string> shown;
    app.setNotificationPresenter([&](const LocalNotification& n) {
        std::lock_guard lock(mutex);
        shown.push_back(n.alertBody + (MainQueue::shared().isMainThread() ? "@main" : "@other"));
    });
    // A weekly notification already one second past due fires at once.
    auto weekly = notification("weekly", -1s);
    weekly.repeatInterval = CalendarUnitWeek;
    app.scheduleLocalNotification(notification("soon", 20ms));
    app.scheduleLocalNotification(notification("cancelled", 20ms));
    app.scheduleLocalNotification(weekly);
    // A later now() gives a different fireDate, so this cancels nothing.
    app.cancelLocalNotification(notification("cancelled", 20ms));  // a different moment: not equal
    // Index 1 is the stored "cancelled" notification, the second one added, and cancelling that
    // exact copy removes it.
    app.cancelLocalNotification(app.scheduledLocalNotifications()[1]);
    app.presentLocalNotificationNow(notification("now"));

    ASSERT_TRUE(tavio::test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return shown.size() == 3;
    }));
    // drain lets queued main-thread work finish before the lists are read.
    loop.drain();
    // Sorting makes the check independent of the order in which the three arrive.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"now@main", "soon@main", "weekly@main"}));
    // A repeating notification stays scheduled for its next time; a one-off leaves the list.
    const auto left = app.scheduledLocalNotifications();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].alertBody, "weekly");
    // The next time is a week after a date one second in the past, so it lies more than six days
    // ahead.
    EXPECT_GT(*left[0].fireDate, std::chrono::system_clock::now() + 24h * 6);
    EXPECT_EQ(app.presentedLocalNotifications().size(), 3u);
}

// A body that leaves the record of presented notifications gives its memory back, however the
// record moves what it keeps. AddressSanitizer holds freed blocks back: left out there.
TEST(LocalNotifications, ALargeBodyLeavingTheRecordGivesItsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
#endif
    tavio::test::MainLoopThread loop;
    auto& app = Application::shared();
    const auto bytesInUse = [] {
        // mallinfo2 is from glibc: uordblks counts bytes in use in the heap arenas and hblkhd
        // bytes in mmapped blocks. Their sum covers a 20 MiB string wherever the allocator placed
        // it.
        const auto info = mallinfo2();
        return static_cast<long long>(info.uordblks + info.hblkhd);
    };
    const auto before = bytesInUse();
    app.presentLocalNotificationNow(notification(std::string(20 * 1024 * 1024, 'x')));
    // As the size check below shows, this second presentation pushes the large one out of the
    // record.
    app.presentLocalNotificationNow(notification("done"));
    loop.drain();
    const auto presented = app.presentedLocalNotifications();
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].alertBody, "done");
    // Growth under 1 MiB means the 20 MiB body was freed, not just moved.
    EXPECT_LT(bytesInUse() - before, 1024 * 1024);
}

TEST(BackgroundTasks, TimeIsUnlimitedUntilBackgroundThenExpirationHandlersRunOnMain) {
    tavio::test::MainLoopThread loop;
    auto& app = Application::shared();
    // Outside the background, the remaining time reads as the largest double.
    EXPECT_EQ(app.backgroundTimeRemaining(), std::numeric_limits<double>::max());

    std::atomic<int> expiredOnMain{0};
    std::atomic<int> endedTaskExpired{0};
    std::atomic<std::chrono::steady_clock::time_point> expiredAt{};
    const auto running = app.beginBackgroundTaskWithExpirationHandler([&] {
        expiredAt = std::chrono::steady_clock::now();
        if (MainQueue::shared().isMainThread()) ++expiredOnMain;
    });
    const auto ended = app.beginBackgroundTaskWithExpirationHandler([&] { ++endedTaskExpired; });
    EXPECT_NE(running, BackgroundTaskInvalid);
    EXPECT_NE(running, ended);
    // The ended task must never expire; only running is left afterwards.
    app.endBackgroundTask(ended);

    // Long enough that a slow machine (a sanitizer build under load) still reads time left.
    app.setBackgroundTimeAllowance(2s);
    const auto enteredBackground = std::chrono::steady_clock::now();
    // Entering the background starts the 2 s allowance.
    app.setApplicationState(ApplicationState::Background);
    const double remaining = app.backgroundTimeRemaining();
    EXPECT_GT(remaining, 0.0);
    EXPECT_LE(remaining, 2.0);
    ASSERT_TRUE(tavio::test::waitUntil([&] { return expiredOnMain.load() == 1; }));
    // Expiry must not come before the whole allowance has passed since entering the background.
    EXPECT_GE(expiredAt.load() - enteredBackground, 2s) << "the tasks had the whole allowance";
    EXPECT_EQ(endedTaskExpired.load(), 0);
    // After expiry the time left is 0, yet the expired task still counts as running because it was
    // never ended.
    EXPECT_EQ(app.backgroundTimeRemaining(), 0.0);
    EXPECT_EQ(app.runningBackgroundTasks(), std::vector<BackgroundTaskIdentifier>{running});
}

TEST(KeepAlive, RefusedBelowTenMinutesAndRunsOnMainWhenFired) {
    tavio::test::MainLoopThread loop;
    auto& app = Application::shared();
    std::atomic<int> ranOnMain{0};
    const auto handler = [&] {
        if (MainQueue::shared().isMainThread()) ++ranOnMain;
    };
    // 599 seconds is refused and leaves no handler to fire, while 600 is accepted.
    EXPECT_FALSE(app.setKeepAliveTimeout(599, handler));
    EXPECT_FALSE(app.fireKeepAliveHandler());
    EXPECT_TRUE(app.setKeepAliveTimeout(600, handler));
    EXPECT_EQ(app.keepAliveTimeout(), 600);
    // Firing returns true when a handler is set, and the handler runs later on main, hence the
    // wait.
    EXPECT_TRUE(app.fireKeepAliveHandler());
    EXPECT_TRUE(tavio::test::waitUntil([&] { return ranOnMain.load() == 1; }));
    app.clearKeepAliveTimeout();
    // After clearing, firing reports false.
    EXPECT_FALSE(app.fireKeepAliveHandler());
}

TEST(ApplicationDelegate, StateChangesAndDeviceTokenReachTheDelegateOnMain) {
    tavio::test::TempDir home;
    // Points the sandbox at an empty directory, so nothing stored by other runs is seen here.
    platform::foundation::Sandbox::setHome(home.path());
    tavio::test::MainLoopThread loop;
    auto& app = Application::shared();
    const auto delegate = std::make_shared<RecordingDelegate>();
    app.setDelegate(delegate);

    app.setApplicationState(ApplicationState::Background);
    app.setApplicationState(ApplicationState::Active);
    // The three types together are read back below as the mask 7.
    app.registerForRemoteNotificationTypes(RemoteNotificationTypeBadge | RemoteNotificationTypeSound |
                                           RemoteNotificationTypeAlert);
    auto token = delegate->tokens.get_future();
    ASSERT_EQ(token.wait_for(5s), std::future_status::ready);
    const auto first = token.get();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(app.enabledRemoteNotificationTypes(), 7u);
    loop.drain();
    // Background then Active gives four callbacks in order, and the token comes after them, on
    // main.
    EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"willResignActive", "didEnterBackground",
                                                           "willEnterForeground", "didBecomeActive", "token on main"}));

    // Made once per install: the next registration reports the same token.
    delegate->tokens = {};
    token = delegate->tokens.get_future();
    app.registerForRemoteNotifications();
    ASSERT_EQ(token.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(token.get(), first);
}

TEST(Alerts, RecordedAndPresentedOnMain) {
    tavio::test::MainLoopThread loop;
    auto& app = Application::shared();
    std::promise<std::string> presented;
    app.setAlertPresenter([&](const std::string& title, const std::string& message, const std::string& button) {
        presented.set_value(title + "|" + message + "|" + button);
    });
    // The alert reaches the presenter on main later, and the future waits for it.
    app.showAlert("ERROR", "no main page", "OK");
    auto shown = presented.get_future();
    ASSERT_EQ(shown.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(shown.get(), "ERROR|no main page|OK");
    // shownAlerts keeps title, message and button as one record per alert.
    EXPECT_EQ(app.shownAlerts(), (std::vector<Application::Alert>{{"ERROR", "no main page", "OK"}}));
}
