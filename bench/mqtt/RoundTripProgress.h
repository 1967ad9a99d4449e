#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavio::bench {

// The counts of one publish-and-receive run, raised on the MQTT library's threads and awaited
// by the publishing thread. A message is complete once it has come back and, at QoS 1 and 2,
// once the library has reported its delivery flow finished.
class RoundTripProgress {
public:
    explicit RoundTripProgress(int qos) : qos_(qos) {}

    void messageArrived();    // runs on a library thread
    void messageDelivered();  // runs on a library thread

    // True once fewer than window of the sent messages are incomplete, within the timeout.
    bool waitForRoom(std::int64_t sent, std::int64_t window, std::chrono::seconds timeout);
    // True once count messages are complete within the timeout.
    bool waitForAll(std::int64_t count, std::chrono::seconds timeout);

private:
    std::int64_t completeLocked() const;

    const int qos_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t arrived_ = 0;
    std::int64_t delivered_ = 0;
};

// A signal that a library thread raises once and the publishing thread waits for.
class OneAnswer {
public:
    void answer(bool success);  // runs on a library thread
    // The answer, or false when none came within the timeout.
    bool waitForSuccess(std::chrono::seconds timeout = std::chrono::seconds(10));

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    bool success_ = false;
};

}  // namespace tavio::bench
