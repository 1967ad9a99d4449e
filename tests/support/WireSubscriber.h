#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/MosquittoBroker.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WireMessage.h"

namespace tavio::test {

// An independent subscriber (mosquitto_sub) that records every message on its topics, with
// the exact payload bytes. The constructor returns once the subscription is live.
class WireSubscriber {
public:
    WireSubscriber(const MosquittoBroker& broker, std::vector<std::string> topics);
    ~WireSubscriber();
    WireSubscriber(const WireSubscriber&) = delete;
    WireSubscriber& operator=(const WireSubscriber&) = delete;

    std::vector<WireMessage> messages() const;
    std::vector<WireMessage> messagesOn(const std::string& topic) const;

    // The first recorded message (earlier ones included) that matches, within the timeout.
    std::optional<WireMessage> waitFor(const std::function<bool(const WireMessage&)>& matches,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    std::optional<WireMessage> waitForTopic(const std::string& topic,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // True once at least count messages were recorded.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void readLines();  // runs on reader_
    void record(const std::string& line);

    std::string probeTopic_;
    std::unique_ptr<Subprocess> process_;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<WireMessage> messages_;
    bool probeSeen_ = false;
};

}  // namespace tavio::test
