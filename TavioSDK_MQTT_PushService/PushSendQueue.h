#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/thread_pool.hpp>

class MqttClient;
class MqttMessage;

// The push service's own sends (announcements, receipts) and its logout's disconnect, run one
// after another in the order pushed. Work (the disconnect, which waits) always runs on the
// global queue; one drain serves a whole run of units, so a burst costs one hand-off rather than
// one per unit. A send pushed while nothing is queued or running goes out at once on the
// pushing thread, as a plain library program answers from its callback: no hand-off, no wake-up,
// and no second thread contending for the library's lock. The queue is bounded: a producer
// that finds it full waits (the library's receive thread then acknowledges the broker later,
// which holds back its flow) instead of the heap growing with the backlog.
class PushSendQueue {
public:
    // The connection to send on; none for the service's current one.
    using Sender = std::function<void(const std::shared_ptr<MqttMessage>&, const std::shared_ptr<MqttClient>&)>;

    // sender runs for each message: on the pushing thread when the queue is idle, else on the
    // global queue.
    PushSendQueue(boost::asio::thread_pool::executor_type executor, Sender sender, std::size_t capacity);
    PushSendQueue(const PushSendQueue&) = delete;
    PushSendQueue& operator=(const PushSendQueue&) = delete;

    // Any thread. Wait while the queue is full, but never longer than stallLimit without the
    // drain making progress: a stopped global queue must not hang a library thread.
    void pushMessage(std::shared_ptr<MqttMessage> message, std::shared_ptr<MqttClient> connection = nullptr);
    void pushWork(std::function<void()> work);

    static constexpr std::chrono::seconds kStallLimit{2};

private:
    struct Unit {
        std::shared_ptr<MqttMessage> message;  // a send, or else
        std::shared_ptr<MqttClient> connection;
        std::function<void()> work;  // other work in the same order
    };

    void push(Unit unit);
    // False, having done nothing, when a unit is queued or running.
    bool sendAtOnceIfIdle(const std::shared_ptr<MqttMessage>& message, const std::shared_ptr<MqttClient>& connection);
    void drain();  // global queue

    const boost::asio::thread_pool::executor_type executor_;
    const Sender sender_;
    const std::size_t capacity_;

    std::mutex mutex_;
    std::condition_variable hasRoom_;
    std::vector<Unit> waiting_;  // guarded by mutex_
    bool draining_ = false;      // guarded by mutex_: a drain is posted or running, or a send at once
    std::size_t waitingProducers_ = 0;  // guarded by mutex_
    bool stalled_ = false;  // guarded by mutex_: a wait saw no progress; wait no more until the drain moves
    std::vector<Unit> running_;  // the drain's own; capacity kept between runs
};
