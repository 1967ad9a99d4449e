#pragma once

#include <memory>

#include "platform/foundation/Timer.h"
#include "platform/uikit/Application.h"

// Keeps a host application working in the background: a keep-alive handler every 600 seconds
// that starts a background task and a timer logging the background time left. Make it with
// std::make_shared: the keep-alive handler holds it. Its timer and expiration handlers only
// refer to it, so that dropping it stops its timer; an expiration handler still ends its task.
// Use it from the main thread; its timers and handlers run there.
class TavioSDK_BackgroundTask : public std::enable_shared_from_this<TavioSDK_BackgroundTask> {
public:
    static constexpr double kKeepAliveTimeout = 600;

    TavioSDK_BackgroundTask() = default;
    ~TavioSDK_BackgroundTask();
    TavioSDK_BackgroundTask(const TavioSDK_BackgroundTask&) = delete;
    TavioSDK_BackgroundTask& operator=(const TavioSDK_BackgroundTask&) = delete;

    void startHeartbeat();
    void startBackgroundTask();
    void endBackgroundTask();
    void backgroundHeartbeat();
    bool isMultitaskingSupported() const;
    void timerMethod(platform::foundation::Timer& timer);

    platform::uikit::BackgroundTaskIdentifier backgroundIdentifier() const { return backgroundIdentifier_; }
    void setBackgroundIdentifier(platform::uikit::BackgroundTaskIdentifier value) { backgroundIdentifier_ = value; }
    const std::shared_ptr<platform::foundation::Timer>& myTimer() const { return myTimer_; }

private:
    // Replaces the held timer (stopping it) with a new repeating one calling timerMethod.
    void startTimer(double intervalSeconds);
    // Begins a task whose expiration handler ends that same task.
    void beginBackgroundTask();
    // Ends one task; the held identifier becomes invalid when it named that task.
    void endBackgroundTask(platform::uikit::BackgroundTaskIdentifier identifier);

    std::shared_ptr<platform::foundation::Timer> myTimer_;
    platform::uikit::BackgroundTaskIdentifier backgroundIdentifier_ = 0;
};
