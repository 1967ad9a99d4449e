#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/ApplicationDelegate.h"
#include "platform/uikit/LocalNotification.h"

namespace platform::foundation {
class Timer;
}

namespace platform::uikit {

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

using BackgroundTaskIdentifier = unsigned long;
constexpr BackgroundTaskIdentifier BackgroundTaskInvalid = 0;

// Kinds of remote notifications an application registers for (a bit set).
constexpr unsigned RemoteNotificationTypeBadge = 1;
constexpr unsigned RemoteNotificationTypeSound = 2;
constexpr unsigned RemoteNotificationTypeAlert = 4;

// The application object: its state, badge, background time, keep-alive handler, remote
// notification registration and local notifications. Callable from any thread; delegate
// calls, presenters, handlers and timers run on the main thread (the main queue).
class Application {
public:
    // The process's application object: the one main() owns (see
    // platform::dispatch::ProcessInstance), else a fallback.
    static Application& shared();

    Application();
    // Stops its timers. Destroy it before the main queue, after the run loop has stopped.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
    std::shared_ptr<ApplicationDelegate> delegate() const;

    // State. A change tells the delegate on the main queue, in the platform's order.
    ApplicationState applicationState() const;
    void setApplicationState(ApplicationState state);

    int applicationIconBadgeNumber() const;
    void setApplicationIconBadgeNumber(int number);

    // Background tasks. Time is unlimited until the application enters the background; then
    // each running task's expiration handler is called on the main thread when the background
    // time allowance runs out.
    using ExpirationHandler = std::function<void()>;
    BackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(ExpirationHandler handler);
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    // Seconds left; the largest finite double while not in the background.
    double backgroundTimeRemaining() const;
    std::vector<BackgroundTaskIdentifier> runningBackgroundTasks() const;
    void setBackgroundTimeAllowance(std::chrono::duration<double> allowance);  // default 600 s

    // Keep-alive handler: run on the main thread every `timeout` seconds while in the
    // background. Refused (false) below 600 seconds.
    bool setKeepAliveTimeout(double timeout, std::function<void()> handler);
    void clearKeepAliveTimeout();
    double keepAliveTimeout() const;  // 0 when none is set
    // Runs the keep-alive handler now on the main queue, as the system does when it wakes the
    // application. False when none is set.
    bool fireKeepAliveHandler();

    // Remote notifications: no push gateway exists here. Registering yields a 32-byte device
    // token, made once per install, reported to the delegate on the main queue.
    void registerForRemoteNotificationTypes(unsigned types);
    void registerUserNotificationSettings(unsigned types);
    void registerForRemoteNotifications();
    unsigned enabledRemoteNotificationTypes() const;

    // Local notifications. A scheduled notification is presented when its fire date comes
    // (at once without one) and then leaves the list, unless it repeats.
    std::vector<LocalNotification> scheduledLocalNotifications() const;
    void scheduleLocalNotification(const LocalNotification& notification);
    void presentLocalNotificationNow(const LocalNotification& notification);
    void cancelLocalNotification(const LocalNotification& notification);  // every equal one
    void cancelAllLocalNotifications();
    // The most recent, in order: at most 256, and no more than 1 MiB of alert bodies besides the
    // newest one.
    std::vector<LocalNotification> presentedLocalNotifications() const;

    // What a person sees: presenters set by the shell, called on the main thread. Without one,
    // presented notifications and alerts are logged and recorded only.
    using NotificationPresenter = std::function<void(const LocalNotification&)>;
    using AlertPresenter =
        std::function<void(const std::string& title, const std::string& message, const std::string& button)>;
    void setNotificationPresenter(NotificationPresenter presenter);
    void setAlertPresenter(AlertPresenter presenter);

    struct Alert {
        std::string title;
        std::string message;
        std::string button;
        bool operator==(const Alert&) const = default;
    };
    void showAlert(const std::string& title, const std::string& message, const std::string& button);
    std::vector<Alert> shownAlerts() const;  // the 256 most recent, in order

private:
    struct BackgroundTask {
        ExpirationHandler expirationHandler;
        bool expirationCalled = false;
    };
    struct ScheduledNotification {
        std::uint64_t serial;
        LocalNotification notification;
        std::shared_ptr<foundation::Timer> dueTimer;
    };

    void scheduleExpiryLocked();
    void expireBackgroundTasksOnMainThread();
    void armDueTimerLocked(ScheduledNotification& entry);
    void notificationDueOnMainThread(std::uint64_t serial);
    void presentOnMainQueue(const LocalNotification& notification);
    void recordPresentationLocked(const LocalNotification& notification);
    static std::vector<std::uint8_t> installDeviceToken();

    mutable std::mutex mutex_;
    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Active;
    int badgeNumber_ = 0;

    std::map<BackgroundTaskIdentifier, BackgroundTask> backgroundTasks_;
    BackgroundTaskIdentifier lastTaskIdentifier_ = BackgroundTaskInvalid;
    std::chrono::steady_clock::time_point enteredBackgroundAt_{};
    std::chrono::duration<double> backgroundAllowance_{600.0};
    std::shared_ptr<foundation::Timer> expiryTimer_;

    double keepAliveTimeout_ = 0;
    std::shared_ptr<std::function<void()>> keepAliveHandler_;
    std::shared_ptr<foundation::Timer> keepAliveTimer_;

    unsigned remoteNotificationTypes_ = 0;

    std::vector<ScheduledNotification> scheduled_;
    std::uint64_t lastSerial_ = 0;
    // A deque: erasing a vector's first element move-assigns the rest forward, and a short
    // body moved into a long one's place keeps that buffer.
    std::deque<LocalNotification> presented_;
    std::size_t presentedBytes_ = 0;  // of the alert bodies in presented_
    std::vector<Alert> alerts_;
    NotificationPresenter notificationPresenter_;
    AlertPresenter alertPresenter_;
};

}  // namespace platform::uikit
