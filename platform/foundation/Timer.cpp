/*
 * Runs a callback on the main queue's Asio context after an interval, once or repeatedly.
 * scheduledTimer sets the deadline and posts the arming to that context; each firing runs the
 * callback and, while the timer is still valid, arms the next deadline. Each pending wait's
 * handler holds a shared reference that keeps the timer alive.
 */
#include "platform/foundation/Timer.h"

#include <boost/asio/post.hpp>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/QueuedWork.h"

namespace platform::foundation {

namespace {

std::chrono::steady_clock::duration clampedInterval(Timer::Interval interval) {
    constexpr std::chrono::steady_clock::duration shortest = std::chrono::microseconds(100);
    const auto converted = std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
    // Anything shorter, zero or negative included, is raised to 100 microseconds.
    return converted < shortest ? shortest : converted;
}

}  // namespace

Timer::Timer(Private, Interval interval, bool repeats, Callback callback)
    : interval_(clampedInterval(interval)),
      repeats_(repeats),
      callback_(std::move(callback)),
      timer_(dispatch::MainQueue::shared().context()) {}

std::shared_ptr<Timer> Timer::scheduledTimer(Interval interval, bool repeats, Callback callback) {
    auto timer = std::make_shared<Timer>(Private{}, interval, repeats, std::move(callback));
    timer->timer_.expires_at(std::chrono::steady_clock::now() + timer->interval_);
    boost::asio::post(dispatch::MainQueue::shared().context(), [timer] { timer->armOnMainThread(); });
    return timer;
}

void Timer::invalidate() {
    // Only the first call posts a cancel, which runs on the main thread like every other use of
    // timer_.
    if (!valid_.exchange(false)) return;
    boost::asio::post(dispatch::MainQueue::shared().context(), [self = shared_from_this()] { self->timer_.cancel(); });
}

void Timer::armOnMainThread() {
    if (!valid_) return;
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error) self->fireOnMainThread();
    });
}

void Timer::fireOnMainThread() {
    if (!valid_) return;
    // Cleared before the callback, so a one-shot timer already reads as invalid inside it.
    if (!repeats_) valid_ = false;
    dispatch::runQueuedWork("timer", [this] {
        if (callback_) callback_(*this);
    });
    if (!valid_) return;
    // Next firing counted from the planned one, so a slow callback does not make it drift.
    auto next = timer_.expiry() + interval_;
    const auto now = std::chrono::steady_clock::now();
    // A deadline already past is moved to now, so a late timer fires once rather than several
    // times to catch up.
    if (next < now) next = now;
    timer_.expires_at(next);
    armOnMainThread();
}

}  // namespace platform::foundation
