/*
 * Counts arrivals and delivery reports under one mutex and wakes every waiter on each change, so
 * the publishing thread can block on a condition over the counts. OneAnswer does the same for a
 * single success-or-failure answer.
 */
#include "bench/mqtt/RoundTripProgress.h"

#include <algorithm>

namespace tavio::bench {

void RoundTripProgress::messageArrived() {
    {
        const std::lock_guard lock(mutex_);
        ++arrived_;
    }
    // Notifying after the lock is released lets a woken waiter take the mutex straight away.
    changed_.notify_all();
}

void RoundTripProgress::messageDelivered() {
    {
        const std::lock_guard lock(mutex_);
        ++delivered_;
    }
    changed_.notify_all();
}

std::int64_t RoundTripProgress::completeLocked() const {
    // At QoS 1 with 7 arrived and 5 delivered, 5 messages are complete.
    return qos_ == 0 ? arrived_ : std::min(arrived_, delivered_);
}

bool RoundTripProgress::waitForRoom(std::int64_t sent, std::int64_t window, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked under the lock after every wake-up and on entry, so a change
    // before the call is not missed.
    return changed_.wait_for(lock, timeout, [&] { return sent - completeLocked() < window; });
}

bool RoundTripProgress::waitForAll(std::int64_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return completeLocked() >= count; });
}

void OneAnswer::answer(bool success) {
    {
        const std::lock_guard lock(mutex_);
        answered_ = true;
        success_ = success;
    }
    changed_.notify_all();
}

bool OneAnswer::waitForSuccess(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // False both on timeout and when the answer was failure.
    return changed_.wait_for(lock, timeout, [&] { return answered_; }) && success_;
}

}  // namespace tavio::bench
