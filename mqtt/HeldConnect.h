#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// A connect that waits for a let-go handle of its client id (DrainingClientIds). It starts once
// that handle has ended, with what is left of its connect timeout; when the whole timeout passes
// first, it is answered with a failure instead. Whichever comes first happens, once. Once its
// connect is no longer wanted (its handle let go in turn), it stops watching. Thread-safe.
class HeldConnect : public std::enable_shared_from_this<HeldConnect> {
    struct Token {};

public:
    // Gets the seconds left of the timeout (at least 1), or 0 when there is none.
    using Start = std::function<void(std::int32_t secondsLeft)>;

    // timeoutSeconds <= 0: no timeout; the connect waits as long as the handle drains.
    static std::shared_ptr<HeldConnect> create(std::int32_t timeoutSeconds, Start start, std::function<void()> giveUp,
                                               std::function<bool()> stillWanted);
    HeldConnect(Token, std::int32_t timeoutSeconds, Start start, std::function<void()> giveUp,
                std::function<bool()> stillWanted);

    // The start DrainingClientIds runs once the client id is free; on the service lane.
    void startOnServiceLane();
    // Checks at once, on the caller's thread, then every 100 ms on the service lane, and gives up
    // once the timeout has passed.
    void watchTimeout();

private:
    bool decide() { return !decided_.exchange(true); }
    void checkTimeout();

    const std::int32_t timeoutSeconds_;
    const std::chrono::steady_clock::time_point deadline_;
    const Start start_;
    const std::function<void()> giveUp_;
    const std::function<bool()> stillWanted_;
    std::atomic<bool> decided_{false};
};
