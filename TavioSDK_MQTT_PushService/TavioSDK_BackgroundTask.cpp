/*
 * Manages a host application's background time. A keep-alive handler checks the application state
 * and, in the background, starts a one-second logging timer and begins a background task. The
 * timer and each task's expiration handler hold only a weak reference, while the keep-alive
 * handler holds a strong one, so the object lives as long as that handler stays registered.
 */
#include "TavioSDK_MQTT_PushService/TavioSDK_BackgroundTask.h"

#include <cstdio>
#include <limits>

#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Timer.h"
#include "platform/uikit/Device.h"

using platform::foundation::consoleLog;
using platform::foundation::Timer;
using platform::uikit::Application;
using platform::uikit::ApplicationState;
using platform::uikit::BackgroundTaskIdentifier;
using platform::uikit::BackgroundTaskInvalid;

TavioSDK_BackgroundTask::~TavioSDK_BackgroundTask() {
    // Stops the repeating timer so that it does not fire once the object is gone.
    if (myTimer_) myTimer_->invalidate();
}

void TavioSDK_BackgroundTask::startHeartbeat() {
    Application::shared().setKeepAliveTimeout(kKeepAliveTimeout, [self = shared_from_this()] {
        self->backgroundHeartbeat();
        consoleLog("~~ requestServerHowManyUnreadMessages  handler ");
    });
}

void TavioSDK_BackgroundTask::startBackgroundTask() {
    // A ten-second logging timer here, against one second from backgroundHeartbeat.
    startTimer(10);
    beginBackgroundTask();
}

void TavioSDK_BackgroundTask::endBackgroundTask() {
    Application::shared().endBackgroundTask(backgroundIdentifier_);
    backgroundIdentifier_ = BackgroundTaskInvalid;
}

void TavioSDK_BackgroundTask::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    Application::shared().endBackgroundTask(identifier);
    if (backgroundIdentifier_ == identifier) backgroundIdentifier_ = BackgroundTaskInvalid;
}

void TavioSDK_BackgroundTask::backgroundHeartbeat() {
    consoleLog("app into background start Heartbeat  ");
    auto& application = Application::shared();
    // Each keep-alive call in the background replaces the timer and begins another task; in states
    // other than Background and Active, only the first line is logged.
    if (application.applicationState() == ApplicationState::Background) {
        startTimer(1);
        beginBackgroundTask();
        consoleLog("app into background UIApplicationStateBackground  ");
    } else if (application.applicationState() == ApplicationState::Active) {
        consoleLog("app into background UIApplicationStateActive  ");
    }
}

bool TavioSDK_BackgroundTask::isMultitaskingSupported() const {
    // An unknown answer counts as not supported.
    return platform::uikit::Device::currentDevice().multitaskingAnswer().value_or(false);
}

void TavioSDK_BackgroundTask::timerMethod(Timer& /*timer*/) {
    const double remaining = Application::shared().backgroundTimeRemaining();
    // The largest double marks undetermined time; otherwise, for example, 179.5 is logged as
    // "179.50 seconds".
    if (remaining == std::numeric_limits<double>::max()) {
        consoleLog("Background time remaining = Undetermined");
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, "Background time remaining = %.02f seconds", remaining);
    consoleLog(line);
}

void TavioSDK_BackgroundTask::startTimer(double intervalSeconds) {
    // A replaced timer would only go on logging; stop it rather than let timers pile up.
    if (myTimer_) myTimer_->invalidate();
    myTimer_.reset();
    myTimer_ = Timer::scheduledTimer(std::chrono::duration<double>(intervalSeconds), true,
                                     [weakSelf = weak_from_this()](Timer& timer) {
                                         if (const auto self = weakSelf.lock()) self->timerMethod(timer);
                                     });
}

void TavioSDK_BackgroundTask::beginBackgroundTask() {
    // Each expiration handler ends the task it was begun with, so an earlier task that a newer
    // one replaced in the field is still ended in time.
    auto begun = std::make_shared<BackgroundTaskIdentifier>(BackgroundTaskInvalid);
    *begun = Application::shared().beginBackgroundTaskWithExpirationHandler([weakSelf = weak_from_this(), begun] {
        // The identifier is read at expiry, after it was stored; with the object gone, the task is
        // ended through the application directly.
        if (const auto self = weakSelf.lock()) {
            self->endBackgroundTask(*begun);
        } else {
            Application::shared().endBackgroundTask(*begun);
        }
    });
    // Overwrites any earlier identifier without ending that task; that task's own handler still
    // ends it.
    backgroundIdentifier_ = *begun;
}
