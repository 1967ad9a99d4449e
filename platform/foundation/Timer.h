#pragma once

#include <utility>  // before Asio in C++20

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace platform::foundation {

// A timer on the main run loop (the main queue). It fires there, and only while the loop runs.
// The loop holds a scheduled timer until it is invalidated or, when it does not repeat, has
// fired: dropping the last reference elsewhere does not stop it.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Interval = std::chrono::duration<double>;
    using Callback = std::function<void(Timer&)>;  // runs on the main thread

    static std::shared_ptr<Timer> scheduledTimer(Interval interval, bool repeats, Callback callback);

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Stops the timer for good; callable from any thread, also from its own callback.
    void invalidate();
    bool isValid() const { return valid_.load(); }
    Interval timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }

private:
    struct Private {};

public:
    Timer(Private, Interval interval, bool repeats, Callback callback);

private:
    void armOnMainThread();
    void fireOnMainThread();

    const std::chrono::steady_clock::duration interval_;
    const bool repeats_;
    const Callback callback_;
    std::atomic<bool> valid_{true};
    boost::asio::steady_timer timer_;  // used on the main thread only
};

}  // namespace platform::foundation
