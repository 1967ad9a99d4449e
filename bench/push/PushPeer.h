#pragma once

#include <MQTTAsync.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// The push server's side of the benchmark: publishes pushes to a user's topic and records every
// receipt on "TAVIO/CONFIRM" by the text of its "messageId".
class PushPeer {
public:
    explicit PushPeer(int port);
    ~PushPeer();
    PushPeer(const PushPeer&) = delete;
    PushPeer& operator=(const PushPeer&) = delete;

    void publish(const std::string& topic, const std::string& payload, int qos);
    // Waits until every publish so far has been acknowledged by the broker.
    void waitPublished();

    void forgetReceipts();
    // Waits until receipts for at least count distinct ids arrived; false after the timeout.
    bool waitDistinctReceipts(std::size_t count, std::chrono::seconds timeout);
    // Waits for the receipt of one id; answers when it arrived.
    std::optional<std::chrono::steady_clock::time_point> waitReceipt(const std::string& id,
                                                                     std::chrono::seconds timeout);
    // Receipts beyond the first for one id, over all ids; and ids among the expected without one.
    std::size_t duplicated() const;
    std::size_t distinct() const;

private:
    static constexpr std::size_t kWindow = 20;

    struct Seen {
        std::size_t count = 0;
        std::chrono::steady_clock::time_point first;
    };

    static int onMessage(void* self, char* topic, int, MQTTAsync_message* message);  // library thread
    static void onPublished(void* self, MQTTAsync_successData*);                       // library thread
    static void onPublishFailed(void* self, MQTTAsync_failureData*);                   // library thread

    MQTTAsync client_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t published_ = 0;    // guarded by mutex_
    std::size_t acknowledged_ = 0;  // guarded by mutex_
    std::unordered_map<std::string, Seen> receipts_;  // guarded by mutex_
};
