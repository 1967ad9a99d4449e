/*
 * Exercises TavioSDK_BackgroundTask against the simulated application, main queue and console log.
 * The fixture runs a main loop on its own thread and sends each call to it through
 * MainQueue::sync, which waits for the call to finish. The heartbeat logs a start line and one
 * line per application state; in the background it begins a platform background task and a
 * repeating timer that logs the time left. Other tests cover ending tasks, overlapping tasks ended
 * at expiry, the keep-alive handler, the multitasking answer, and what a dropped object leaves
 * behind.
 */
#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/TavioSDK_BackgroundTask.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/uikit/Device.h"
#include "tests/support/MainLoopThread.h"
#include "tests/support/WaitUntil.h"

using platform::dispatch::MainQueue;
using platform::foundation::ConsoleLog;
using platform::uikit::Application;
using platform::uikit::ApplicationState;
using namespace std::chrono_literals;

namespace {

// Exact log lines, each with two trailing spaces, compared whole against captured output.
const std::string kStart = "app into background start Heartbeat  ";
const std::string kActive = "app into background UIApplicationStateActive  ";
const std::string kBackground = "app into background UIApplicationStateBackground  ";

// The object is used on the main thread, as its timers and handlers are.
class BackgroundTaskTest : public ::testing::Test {
protected:
    // sync blocks until the work has run on the main queue, so asserts that follow see its
    // effects.
    template <typename F>
    void onMain(F work) {
        MainQueue::shared().sync(work);
    }
    // The state is set before the capture starts, and the capture ends at return, so the result
    // holds only the lines this one heartbeat logged.
    std::vector<std::string> heartbeatLines(ApplicationState state) {
        Application::shared().setApplicationState(state);
        ConsoleLog::Capture capture;
        onMain([&] { task->backgroundHeartbeat(); });
        return capture.lines();
    }

    // Members are destroyed in reverse order, so task is released before the main loop thread
    // stops.
    tavio::test::MainLoopThread loop;
    std::shared_ptr<TavioSDK_BackgroundTask> task = std::make_shared<TavioSDK_BackgroundTask>();
};

}  // namespace

// Active adds the state line; Inactive logs only the start line. Neither begins a task nor a
// timer, and the identifier stays 0.
TEST_F(BackgroundTaskTest, HeartbeatInTheForegroundOnlyLogs) {
    EXPECT_EQ(heartbeatLines(ApplicationState::Active), (std::vector{kStart, kActive}));
    EXPECT_EQ(heartbeatLines(ApplicationState::Inactive), (std::vector{kStart}));
    EXPECT_EQ(task->myTimer(), nullptr);
    EXPECT_EQ(task->backgroundIdentifier(), 0u);
    EXPECT_TRUE(Application::shared().runningBackgroundTasks().empty());
}

// The heartbeat in the background begins one task and a one-second timer. The loop polls every 20
// ms for up to 5 s for a line such as "Background time remaining = 9.8 seconds", which must
// contain a decimal point.
TEST_F(BackgroundTaskTest, HeartbeatInTheBackgroundBeginsATaskAndLogsTheTimeLeftEverySecond) {
    EXPECT_EQ(heartbeatLines(ApplicationState::Background), (std::vector{kStart, kBackground}));
    ConsoleLog::Capture capture;  // the one-second timer fires only after this
    EXPECT_EQ(Application::shared().runningBackgroundTasks(),
              std::vector<platform::uikit::BackgroundTaskIdentifier>{task->backgroundIdentifier()});
    ASSERT_NE(task->myTimer(), nullptr);
    EXPECT_EQ(task->myTimer()->timeInterval().count(), 1.0);

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool logged = false;
    while (!logged && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        for (const auto& line : capture.lines()) {
            logged = logged || (line.rfind("Background time remaining = ", 0) == 0 &&
                                line.size() > 8 && line.substr(line.size() - 8) == " seconds" && line.find('.') != std::string::npos);
        }
    }
    EXPECT_TRUE(logged);
}

// A task started outside the background gets a 10-second timer. Calling timerMethod directly then
// logs "Undetermined" instead of a number.
TEST_F(BackgroundTaskTest, TimerMethodInTheForegroundSaysUndetermined) {
    ConsoleLog::Capture capture;
    onMain([&] { task->startBackgroundTask(); });
    ASSERT_NE(task->myTimer(), nullptr);
    EXPECT_EQ(task->myTimer()->timeInterval().count(), 10.0);
    onMain([&] { task->timerMethod(*task->myTimer()); });
    EXPECT_EQ(capture.lines().back(), "Background time remaining = Undetermined");
}

// Ending with nothing begun, or after a start, leaves the invalid identifier and no running task.
TEST_F(BackgroundTaskTest, EndWithoutATaskLeavesTheInvalidIdentifier) {
    onMain([&] { task->endBackgroundTask(); });
    EXPECT_EQ(task->backgroundIdentifier(), platform::uikit::BackgroundTaskInvalid);
    onMain([&] { task->startBackgroundTask(); });
    onMain([&] { task->endBackgroundTask(); });
    EXPECT_EQ(task->backgroundIdentifier(), platform::uikit::BackgroundTaskInvalid);
    EXPECT_TRUE(Application::shared().runningBackgroundTasks().empty());
}

// Two starts begin two platform tasks, and only the second identifier is held. Once the 100 ms
// allowance runs out in the background, both must be ended by their handlers, with no "was not
// ended" warning. The drain lets the last handler's main queue work finish first.
TEST_F(BackgroundTaskTest, OverlappingTasksAreAllEndedWhenTheirTimeRunsOut) {
    ConsoleLog::Capture capture;
    auto& app = Application::shared();
    app.setBackgroundTimeAllowance(100ms);
    onMain([&] {
        task->startBackgroundTask();
        task->startBackgroundTask();  // replaces the held identifier while the first still runs
    });
    EXPECT_EQ(app.runningBackgroundTasks().size(), 2u);
    app.setApplicationState(ApplicationState::Background);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!app.runningBackgroundTasks().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    loop.drain();
    EXPECT_TRUE(app.runningBackgroundTasks().empty());
    EXPECT_EQ(task->backgroundIdentifier(), platform::uikit::BackgroundTaskInvalid);
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find("was not ended"), std::string::npos) << line;
}

// startHeartbeat logs the start and Active lines and installs a keep-alive handler with a 600
// timeout. Firing the handler runs the heartbeat again and then logs asynchronously, hence
// waitFor.
TEST_F(BackgroundTaskTest, KeepAliveHandlerRunsTheHeartbeatThenLogs) {
    ConsoleLog::Capture capture;
    onMain([&] { task->startHeartbeat(); });
    EXPECT_EQ(Application::shared().keepAliveTimeout(), 600);
    ASSERT_TRUE(Application::shared().fireKeepAliveHandler());
    ASSERT_TRUE(capture.waitFor("~~ requestServerHowManyUnreadMessages  handler ", 5s));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{kStart, kActive, "~~ requestServerHowManyUnreadMessages  handler "}));
}

// When the device gives no answer, nullopt is treated as false.
TEST_F(BackgroundTaskTest, MultitaskingAnswerDefaultsToNoWhenTheDeviceCannotSay) {
    EXPECT_TRUE(task->isMultitaskingSupported());
    platform::uikit::Device::currentDevice().setMultitaskingAnswer(std::nullopt);
    EXPECT_FALSE(task->isMultitaskingSupported());
}

// Its timer and expiration handlers do not keep it alive: dropped, it is freed and its timer
// stops, while the application still ends the task it began once the time runs out.
TEST_F(BackgroundTaskTest, ADroppedTaskIsFreedAndItsBegunTaskStillEnds) {
    // The task is reset on the main thread, where its timer lives. The timer may already be freed;
    // if it is not, it must be invalid. The platform task it began must still end once the
    // allowance runs out in the background.
    auto& app = Application::shared();
    app.setBackgroundTimeAllowance(100ms);
    onMain([&] { task->startBackgroundTask(); });
    const std::weak_ptr<TavioSDK_BackgroundTask> watched = task;
    const std::weak_ptr<platform::foundation::Timer> timer = task->myTimer();
    onMain([&] { task.reset(); });
    EXPECT_TRUE(watched.expired());
    if (const auto stillThere = timer.lock()) {
        EXPECT_FALSE(stillThere->isValid());
    }

    ASSERT_EQ(app.runningBackgroundTasks().size(), 1u);
    app.setApplicationState(ApplicationState::Background);
    EXPECT_TRUE(tavio::test::waitUntil([&] { return app.runningBackgroundTasks().empty(); }));
}
