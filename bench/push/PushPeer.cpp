/*
 * Drives a Paho asynchronous MQTT client that publishes pushes with a bounded number in flight and
 * tallies receipts arriving on "TAVIO/CONFIRM". Caller threads and the library's callback threads
 * share the counters and the receipt map under one mutex, and each change is announced on one
 * condition variable that the waiting methods sleep on. In a round the caller clears receipts,
 * publishes, waits for acknowledgements and receipts, then reads distinct and duplicated.
 */
#include "bench/push/PushPeer.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

template <typename Done>
void waitForAnswer(Done& done) {
    // Polls up to 1000 times at 10 ms, about ten seconds, for a callback to set the flag.
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) throw std::runtime_error("the benchmark's own MQTT client got no answer");
}

}  // namespace

PushPeer::PushPeer(int port) {
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(port);
    if (MQTTAsync_create(&client_, uri.c_str(), "bench-push-server", MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTASYNC_SUCCESS) {
        throw std::runtime_error("MQTTAsync_create failed");
    }
    MQTTAsync_setCallbacks(client_, this, nullptr, &PushPeer::onMessage, nullptr);

    std::atomic<bool> connected{false};
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    // Clean session: no subscription or queued message survives from an earlier connection.
    options.cleansession = 1;
    options.maxInflight = kWindow; options.MQTTVersion = MQTTVERSION_3_1_1;  // the broker takes no more QoS 2 publishes in flight from one client
    options.onSuccess = [](void* flag, MQTTAsync_successData*) { static_cast<std::atomic<bool>*>(flag)->store(true); };
    options.context = &connected;
    if (MQTTAsync_connect(client_, &options) != MQTTASYNC_SUCCESS) throw std::runtime_error("connect failed");
    waitForAnswer(connected);

    std::atomic<bool> subscribed{false};
    MQTTAsync_responseOptions subscribe = MQTTAsync_responseOptions_initializer;
    subscribe.onSuccess = [](void* flag, MQTTAsync_successData*) { static_cast<std::atomic<bool>*>(flag)->store(true); };
    subscribe.context = &subscribed;
    MQTTAsync_subscribe(client_, "TAVIO/CONFIRM", 0, &subscribe);
    waitForAnswer(subscribed);
}

PushPeer::~PushPeer() {
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    MQTTAsync_disconnect(client_, &options);
    // Disconnect is asynchronous; the pause gives it time to go out before destroy frees the
    // client.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    MQTTAsync_destroy(&client_);
}

void PushPeer::publish(const std::string& topic, const std::string& payload, int qos) {
    {
        // No deeper queue inside the library than its in-flight window.
        std::unique_lock lock(mutex_);
        // At most kWindow, 20, publishes may be unacknowledged; the twenty-first caller sleeps
        // until a publish callback raises acknowledged_.
        changed_.wait(lock, [&] { return published_ - acknowledged_ < kWindow; });
        ++published_;
    }
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = qos;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = &PushPeer::onPublished;
    response.onFailure = &PushPeer::onPublishFailed;
    response.context = this;
    // The library refuses while its in-flight window is full; wait for room.
    for (;;) {
        const int rc = MQTTAsync_sendMessage(client_, topic.c_str(), &message, &response);
        if (rc == MQTTASYNC_SUCCESS) return;
        // The window-full code is retried every 200 µs; any other code is fatal.
        if (rc != MQTTASYNC_MAX_MESSAGES_INFLIGHT) throw std::runtime_error("publish " + std::to_string(published_) + " refused: " + std::to_string(rc));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void PushPeer::waitPublished() {
    std::unique_lock lock(mutex_);
    // Failures count as acknowledged too, so this returns once each publish has an outcome;
    // otherwise it throws after two minutes with both counts.
    if (!changed_.wait_for(lock, std::chrono::minutes(2), [&] { return acknowledged_ >= published_; })) {
        throw std::runtime_error("publishes were not acknowledged: " + std::to_string(acknowledged_) + " of " + std::to_string(published_));
    }
}

void PushPeer::forgetReceipts() {
    std::lock_guard lock(mutex_);
    receipts_.clear();
}

bool PushPeer::waitDistinctReceipts(std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // Counts map keys, so repeated receipts for one id never advance it; 40000 needs 40000
    // different ids.
    return changed_.wait_for(lock, timeout, [&] { return receipts_.size() >= count; });
}

std::optional<std::chrono::steady_clock::time_point> PushPeer::waitReceipt(const std::string& id,
                                                                            std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // Answers the time of the id's first receipt, not of any later duplicate.
    if (!changed_.wait_for(lock, timeout, [&] { return receipts_.count(id) > 0; })) return std::nullopt;
    return receipts_[id].first;
}

std::size_t PushPeer::duplicated() const {
    std::lock_guard lock(mutex_);
    std::size_t extra = 0;
    // Each entry holds at least one receipt; an id seen three times adds two.
    for (const auto& [id, seen] : receipts_) extra += seen.count - 1;
    return extra;
}

std::size_t PushPeer::distinct() const {
    std::lock_guard lock(mutex_);
    return receipts_.size();
}

int PushPeer::onMessage(void* self, char* topic, int, MQTTAsync_message* message) {
    static constexpr char kKey[] = "\"messageId\":";
    // Stamped before taking the lock, so waiting on the lock does not add to measured delays.
    const auto now = std::chrono::steady_clock::now();
    const auto* payload = static_cast<const char*>(message->payload);
    const auto length = static_cast<std::size_t>(message->payloadlen);
    if (const auto* key = static_cast<const char*>(memmem(payload, length, kKey, sizeof kKey - 1))) {
        const char* value = key + sizeof kKey - 1;
        // Takes everything after the key except the last byte, so a receipt {"messageId":42}
        // yields "42", the same text the publisher's ids are looked up by.
        std::string id(value, payload + length - 1);  // up to the closing brace
        auto& peer = *static_cast<PushPeer*>(self);
        {
            std::lock_guard lock(peer.mutex_);
            auto& seen = peer.receipts_[id];
            if (seen.count++ == 0) seen.first = now;
        }
        peer.changed_.notify_all();
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    // Returning 1 tells the library the message was handled, with the message and topic freed
    // here.
    return 1;
}

void PushPeer::onPublished(void* self, MQTTAsync_successData*) {
    auto& peer = *static_cast<PushPeer*>(self);
    {
        std::lock_guard lock(peer.mutex_);
        ++peer.acknowledged_;
    }
    peer.changed_.notify_all();
}

// A failure frees its window slot like a success, so a refused publish cannot stall later ones.
void PushPeer::onPublishFailed(void* self, MQTTAsync_failureData*) { onPublished(self, nullptr); }
