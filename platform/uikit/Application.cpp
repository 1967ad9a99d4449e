/*
 * Keeps the process-wide application state behind one mutex: the life-cycle state, the badge,
 * background tasks, keep-alive, notification registration, local notifications and alerts. Each
 * setter changes state under mutex_ and then hands delegate calls, presenters and handlers to the
 * main queue or runs them after unlocking. The delegate or presenter is read only when that work
 * runs, so none of them runs with the lock held. Timers capture this; they are invalidated when
 * replaced and in the destructor. The records of presented notifications and shown alerts are
 * bounded by count, and notifications also by text size.
 */
#include "platform/uikit/Application.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/dispatch/QueuedWork.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Timer.h"

namespace platform::uikit {

namespace {

// The most entries kept in the records that presentedLocalNotifications and shownAlerts return;
// the oldest go first.
constexpr std::size_t kRecordedPresentations = 256;
// The record of presented notifications keeps no more text than this beyond the newest one:
// a notification may quote a pushed message of many megabytes.
constexpr std::size_t kRecordedPresentationBytes = 1024 * 1024;

using foundation::consoleLog;
using foundation::Timer;
using Clock = std::chrono::system_clock;

// Seconds; setKeepAliveTimeout refuses anything shorter.
constexpr double shortestKeepAliveTimeout = 600;
// Bytes in a device token, stored as 64 hex digits; registration fails unless exactly this many
// read back.
constexpr std::size_t deviceTokenLength = 32;

const char* stateName(ApplicationState state) {
    switch (state) {
    case ApplicationState::Active:
        return "active";
    case ApplicationState::Inactive:
        return "inactive";
    case ApplicationState::Background:
        return "background";
    }
    return "unknown";
}

// The delegate calls the platform makes when the state moves from one value to another.
std::vector<void (ApplicationDelegate::*)(Application&)> transitionCalls(ApplicationState from, ApplicationState to) {
    using S = ApplicationState;
    using D = ApplicationDelegate;
    // The order follows the direction of travel. Active to Background yields
    // applicationWillResignActive, then applicationDidEnterBackground. Background to Active yields
    // applicationWillEnterForeground, then applicationDidBecomeActive. Inactive to Active yields
    // only the last.
    std::vector<void (D::*)(Application&)> calls;
    if (from == S::Active && to != S::Active) calls.push_back(&D::applicationWillResignActive);
    if (from != S::Background && to == S::Background) calls.push_back(&D::applicationDidEnterBackground);
    if (from == S::Background && to != S::Background) calls.push_back(&D::applicationWillEnterForeground);
    if (from != S::Active && to == S::Active) calls.push_back(&D::applicationDidBecomeActive);
    return calls;
}

Clock::duration repeatStep(unsigned calendarUnit) {
    using namespace std::chrono;
    // A week unit steps seven days; any other unit steps 24 hours.
    return calendarUnit == CalendarUnitWeek ? Clock::duration(hours(24 * 7)) : Clock::duration(hours(24));
}

std::string hexText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Two hex digits plus the terminator that snprintf writes.
    char pair[3];
    for (const auto byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::vector<std::uint8_t> bytesFromHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Reads two digits at a time; an odd last digit is dropped, and an empty text gives no bytes.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

Application& Application::shared() { return dispatch::ProcessInstance<Application>::get(); }

Application::Application() = default;

// Timer callbacks capture this, so every pending timer is stopped before the object goes.
Application::~Application() {
    std::lock_guard lock(mutex_);
    for (const auto& timer : {expiryTimer_, keepAliveTimer_}) {
        if (timer) timer->invalidate();
    }
    for (const auto& entry : scheduled_) {
        if (entry.dueTimer) entry.dueTimer->invalidate();
    }
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

// --- state and badge ---

ApplicationState Application::applicationState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Application::setApplicationState(ApplicationState state) {
    ApplicationState previous;
    {
        std::lock_guard lock(mutex_);
        previous = state_;
        // Setting the current state again changes nothing and makes no delegate calls.
        if (previous == state) return;
        state_ = state;
        if (state == ApplicationState::Background) {
            enteredBackgroundAt_ = std::chrono::steady_clock::now();
            // Each background stretch restarts the allowance from now and gives every task a fresh
            // chance to have its expiration handler called.
            for (auto& [identifier, task] : backgroundTasks_) task.expirationCalled = false;
            scheduleExpiryLocked();
        } else if (previous == ApplicationState::Background && expiryTimer_) {
            expiryTimer_->invalidate();
            expiryTimer_.reset();
        }
    }
    consoleLog(std::string("Application: state ") + stateName(previous) + " -> " + stateName(state));
    // The calls are worked out now but made on the main queue. The delegate is read when they run,
    // and with none set they are dropped.
    dispatch::MainQueue::shared().async([this, calls = transitionCalls(previous, state)] {
        const auto receiver = delegate();
        if (!receiver) return;
        for (const auto call : calls) ((*receiver).*call)(*this);
    });
}

int Application::applicationIconBadgeNumber() const {
    std::lock_guard lock(mutex_);
    return badgeNumber_;
}

void Application::setApplicationIconBadgeNumber(int number) {
    {
        std::lock_guard lock(mutex_);
        badgeNumber_ = number;
    }
    consoleLog("Application: badge number " + std::to_string(number));
}

// --- background tasks ---

BackgroundTaskIdentifier Application::beginBackgroundTaskWithExpirationHandler(ExpirationHandler handler) {
    std::lock_guard lock(mutex_);
    const BackgroundTaskIdentifier identifier = ++lastTaskIdentifier_;
    backgroundTasks_[identifier] = BackgroundTask{std::move(handler)};
    // Once the expiry has fired, its timer is gone. A task begun later in the same stretch
    // therefore gets a timer with zero time left and expires at once.
    if (state_ == ApplicationState::Background && !expiryTimer_) scheduleExpiryLocked();
    return identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        ended = backgroundTasks_.erase(identifier) > 0;
    }
    // Ending an unknown or already ended identifier only logs.
    if (!ended) consoleLog("Application: no background task " + std::to_string(identifier) + " to end");
}

double Application::backgroundTimeRemaining() const {
    std::lock_guard lock(mutex_);
    if (state_ != ApplicationState::Background) return std::numeric_limits<double>::max();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - enteredBackgroundAt_;
    // For example, an allowance of 180 s with 30 s spent in the background leaves 150; past the
    // allowance it stays 0.
    return std::max(0.0, (backgroundAllowance_ - spent).count());
}

std::vector<BackgroundTaskIdentifier> Application::runningBackgroundTasks() const {
    std::lock_guard lock(mutex_);
    std::vector<BackgroundTaskIdentifier> identifiers;
    for (const auto& [identifier, task] : backgroundTasks_) identifiers.push_back(identifier);
    return identifiers;
}

void Application::setBackgroundTimeAllowance(std::chrono::duration<double> allowance) {
    std::lock_guard lock(mutex_);
    backgroundAllowance_ = allowance;
    // A new allowance reschedules the expiry from the moment the background was entered, not from
    // now.
    if (state_ == ApplicationState::Background) scheduleExpiryLocked();
}

// Needs mutex_ held; it replaces any pending expiry timer, so only one is armed.
void Application::scheduleExpiryLocked() {
    if (expiryTimer_) expiryTimer_->invalidate();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - enteredBackgroundAt_;
    const auto left = std::max(std::chrono::duration<double>(0), backgroundAllowance_ - spent);
    expiryTimer_ = Timer::scheduledTimer(left, false, [this](Timer&) { expireBackgroundTasksOnMainThread(); });
}

void Application::expireBackgroundTasksOnMainThread() {
    std::vector<std::pair<BackgroundTaskIdentifier, ExpirationHandler>> expiring;
    {
        std::lock_guard lock(mutex_);
        expiryTimer_.reset();
        // A state change since the timer was armed cancels the expiry.
        if (state_ != ApplicationState::Background) return;
        for (auto& [identifier, task] : backgroundTasks_) {
            if (task.expirationCalled) continue;
            task.expirationCalled = true;
            // Handlers are copied out and run after the lock is released, so a handler may call
            // endBackgroundTask, which takes mutex_ again.
            expiring.emplace_back(identifier, task.expirationHandler);
        }
    }
    for (const auto& [identifier, handler] : expiring) {
        consoleLog("Application: background time of task " + std::to_string(identifier) + " ran out");
        if (handler) dispatch::runQueuedWork("expiration handler", handler);
    }
    // Tasks still running after their handler ran are only logged; they stay registered.
    for (const auto identifier : runningBackgroundTasks()) {
        for (const auto& [expired, handler] : expiring) {
            if (expired == identifier) {
                consoleLog("Application: background task " + std::to_string(identifier) +
                           " was not ended before its time ran out");
            }
        }
    }
}

// --- keep-alive ---

bool Application::setKeepAliveTimeout(double timeout, std::function<void()> handler) {
    // When refused, any earlier keep-alive timer and handler stay as they were.
    if (timeout < shortestKeepAliveTimeout || !handler) {
        consoleLog("Application: keep-alive timeout refused: " + std::to_string(timeout));
        return false;
    }
    std::lock_guard lock(mutex_);
    if (keepAliveTimer_) keepAliveTimer_->invalidate();
    keepAliveTimeout_ = timeout;
    // Shared with the timer's callback and fireKeepAliveHandler, so a copy already taken stays
    // valid after clearKeepAliveTimeout resets this one.
    keepAliveHandler_ = std::make_shared<std::function<void()>>(std::move(handler));
    keepAliveTimer_ = Timer::scheduledTimer(std::chrono::duration<double>(timeout), true,
                                            [this, handler = keepAliveHandler_](Timer&) {
                                                // The repeating timer fires in every state, but the
                                                // handler runs only while the application is in the
                                                // background.
                                                if (applicationState() == ApplicationState::Background) (*handler)();
                                            });
    return true;
}

void Application::clearKeepAliveTimeout() {
    std::lock_guard lock(mutex_);
    if (keepAliveTimer_) keepAliveTimer_->invalidate();
    keepAliveTimer_.reset();
    keepAliveHandler_.reset();
    keepAliveTimeout_ = 0;
}

double Application::keepAliveTimeout() const {
    std::lock_guard lock(mutex_);
    return keepAliveTimeout_;
}

bool Application::fireKeepAliveHandler() {
    std::shared_ptr<std::function<void()>> handler;
    {
        std::lock_guard lock(mutex_);
        handler = keepAliveHandler_;
    }
    if (!handler) return false;
    // Unlike the timer, this runs the handler in any state; false means none is set.
    dispatch::MainQueue::shared().async([handler] { (*handler)(); });
    return true;
}

// --- remote notifications ---

void Application::registerForRemoteNotificationTypes(unsigned types) {
    registerUserNotificationSettings(types);
    registerForRemoteNotifications();
}

void Application::registerUserNotificationSettings(unsigned types) {
    std::lock_guard lock(mutex_);
    remoteNotificationTypes_ = types;
}

unsigned Application::enabledRemoteNotificationTypes() const {
    std::lock_guard lock(mutex_);
    return remoteNotificationTypes_;
}

std::vector<std::uint8_t> Application::installDeviceToken() {
    const auto text = foundation::Sandbox::valueMadeOnce("deviceToken", [] {
        std::vector<std::uint8_t> bytes(deviceTokenLength);
        // A failed RAND_bytes gives an empty text, which reads back as no bytes.
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::string();
        return hexText(bytes);
    });
    return bytesFromHex(text);
}

void Application::registerForRemoteNotifications() {
    consoleLog("Application: registering for remote notifications");
    dispatch::MainQueue::shared().async([this] {
        const auto token = installDeviceToken();
        const auto receiver = delegate();
        if (!receiver) return;
        // Any other length, such as the empty result of an empty token text, is reported as a
        // failure.
        if (token.size() == deviceTokenLength) receiver->didRegisterForRemoteNotificationsWithDeviceToken(*this, token);
        else receiver->didFailToRegisterForRemoteNotificationsWithError(*this, "no device token could be made");
    });
}

// --- local notifications ---

std::vector<LocalNotification> Application::scheduledLocalNotifications() const {
    std::lock_guard lock(mutex_);
    std::vector<LocalNotification> notifications;
    for (const auto& entry : scheduled_) notifications.push_back(entry.notification);
    return notifications;
}

void Application::scheduleLocalNotification(const LocalNotification& notification) {
    std::lock_guard lock(mutex_);
    // Serials tell entries apart even when two notifications compare equal.
    scheduled_.push_back(ScheduledNotification{++lastSerial_, notification, nullptr});
    armDueTimerLocked(scheduled_.back());
}

void Application::armDueTimerLocked(ScheduledNotification& entry) {
    // Without a fire date the notification is due now; a past date also gives zero delay.
    const auto fireDate = entry.notification.fireDate.value_or(Clock::now());
    const std::chrono::duration<double> delay = std::max(Clock::duration::zero(), fireDate - Clock::now());
    entry.dueTimer = Timer::scheduledTimer(delay, false,
                                           [this, serial = entry.serial](Timer&) { notificationDueOnMainThread(serial); });
}

void Application::notificationDueOnMainThread(std::uint64_t serial) {
    LocalNotification due;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(scheduled_.begin(), scheduled_.end(),
                                        [serial](const ScheduledNotification& entry) { return entry.serial == serial; });
        if (found == scheduled_.end()) return;  // cancelled meanwhile
        due = found->notification;
        // A one-off notification, or a repeating one with no fire date, leaves the schedule once
        // it is due.
        if (due.repeatInterval == CalendarUnitNone || !due.fireDate) {
            scheduled_.erase(found);
        } else {
            // The date steps forward until it passes now, so missed repeats are skipped. A daily
            // date 2.5 days past moves 3 days ahead and fires once.
            auto& next = *found->notification.fireDate;
            while (next <= Clock::now()) next += repeatStep(due.repeatInterval);
            armDueTimerLocked(*found);
        }
    }
    // Presented after the lock is released, since presentOnMainQueue takes mutex_ itself.
    presentOnMainQueue(due);
}

// Only the recent ones: a long run presents one for every pushed message.
void Application::recordPresentationLocked(const LocalNotification& notification) {
    // Only alert bodies count toward the byte total.
    presented_.push_back(notification);
    presentedBytes_ += notification.alertBody.size();
    // The newest entry stays even when it alone exceeds 1 MiB. Take entries of 600 KiB and 600
    // KiB, then a 5 MiB one: the older two hold 1200 KiB, over 1024 KiB, so the oldest goes and
    // 600 KiB remain.
    while (presented_.size() > kRecordedPresentations ||
           (presented_.size() > 1 && presentedBytes_ - presented_.back().alertBody.size() > kRecordedPresentationBytes)) {
        presentedBytes_ -= presented_.front().alertBody.size();
        presented_.pop_front();
    }
}

void Application::presentLocalNotificationNow(const LocalNotification& notification) {
    presentOnMainQueue(notification);
}

void Application::presentOnMainQueue(const LocalNotification& notification) {
    {
        std::lock_guard lock(mutex_);
        // Recorded and logged at once on the caller's thread, even when no presenter is set.
        recordPresentationLocked(notification);
    }
    consoleLog({"Application: local notification \"", notification.alertBody, "\" sound \"", notification.soundName,
                "\""});
    dispatch::MainQueue::shared().async([this, notification] {
        NotificationPresenter presenter;
        {
            std::lock_guard lock(mutex_);
            // Read when the block runs, so a presenter set in the meantime is the one used.
            presenter = notificationPresenter_;
        }
        if (presenter) presenter(notification);
    });
}

void Application::cancelLocalNotification(const LocalNotification& notification) {
    std::lock_guard lock(mutex_);
    std::erase_if(scheduled_, [&notification](const ScheduledNotification& entry) {
        // Every entry equal to the notification is removed and its timer stopped. A due callback
        // that still arrives finds no entry for its serial.
        if (entry.notification != notification) return false;
        if (entry.dueTimer) entry.dueTimer->invalidate();
        return true;
    });
}

void Application::cancelAllLocalNotifications() {
    std::lock_guard lock(mutex_);
    for (const auto& entry : scheduled_) {
        if (entry.dueTimer) entry.dueTimer->invalidate();
    }
    scheduled_.clear();
}

std::vector<LocalNotification> Application::presentedLocalNotifications() const {
    std::lock_guard lock(mutex_);
    return {presented_.begin(), presented_.end()};
}

void Application::setNotificationPresenter(NotificationPresenter presenter) {
    std::lock_guard lock(mutex_);
    notificationPresenter_ = std::move(presenter);
}

// --- alerts ---

void Application::setAlertPresenter(AlertPresenter presenter) {
    std::lock_guard lock(mutex_);
    alertPresenter_ = std::move(presenter);
}

void Application::showAlert(const std::string& title, const std::string& message, const std::string& button) {
    {
        std::lock_guard lock(mutex_);
        alerts_.push_back(Alert{title, message, button});
        // Alerts are kept only up to kRecordedPresentations, the oldest erased first.
        if (alerts_.size() > kRecordedPresentations) alerts_.erase(alerts_.begin());
    }
    consoleLog("Application: alert \"" + title + "\": \"" + message + "\" [" + button + "]");
    dispatch::MainQueue::shared().async([this, title, message, button] {
        AlertPresenter presenter;
        {
            std::lock_guard lock(mutex_);
            presenter = alertPresenter_;
        }
        // With no alert presenter set, the alert is only recorded and logged.
        if (presenter) presenter(title, message, button);
    });
}

std::vector<Application::Alert> Application::shownAlerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
}

}  // namespace platform::uikit
