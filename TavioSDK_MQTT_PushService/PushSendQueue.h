#pragma once

#include <utility>  // before Asio in C++20

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

class MqttClient;
class MqttMessage;

// The push service's own sends (announcements, receipts) and its logout's disconnect, run one
// after another in the order pushed. Work (the disconnect) runs on the executor, never on the
// pushing thread; one drain serves a whole run of units, so a burst costs one hand-off rather
// than one per unit. A send pushed while nothing is queued or running goes out at once on the
// pushing thread, as a plain library program answers from its callback: no hand-off, no
// wake-up, and no second thread contending for the library's lock.
//
// The queue never holds more than capacity units (plus the one being pushed, and work pushed on
// the library's thread). A producer that finds it full sends the queued messages itself when no
// drain has started yet (the executor's threads may all be busy), so it never waits on the
// executor; it waits only while another thread is sending, or while queued work must run first,
// and then for one batch at a time. On the library's thread it never waits for another thread:
// it sends its message out of turn, and queues its work beyond the bound.
class PushSendQueue {
public:
    // The connection to send on; none for the service's current one.
    using Sender = std::function<void(const std::shared_ptr<MqttMessage>&, const std::shared_ptr<MqttClient>&)>;

    // sender runs for each message: on a pushing thread or on the executor.
    PushSendQueue(boost::asio::any_io_executor executor, Sender sender, std::size_t capacity);
    PushSendQueue(const PushSendQueue&) = delete;
    PushSendQueue& operator=(const PushSendQueue&) = delete;

    // Any thread, the library's included.
    void pushMessage(std::shared_ptr<MqttMessage> message, std::shared_ptr<MqttClient> connection = nullptr);
    void pushWork(std::function<void()> work);

private:
    struct Unit {
        std::shared_ptr<MqttMessage> message;  // a send, or else
        std::shared_ptr<MqttClient> connection;
        std::function<void()> work;  // other work in the same order
    };

    void push(Unit unit);
    // On the library's thread, the queue full: queues work without waiting.
    void queueBeyondTheBound(Unit unit, std::unique_lock<std::mutex>& lock);
    // Whoever holds the sending role (sending_) runs units; the others only queue them.
    bool maySendHere() const;  // mutex_ held
    void sendAtOnce(const Unit& unit);
    void sendQueuedMessagesHere();
    void drainOnExecutor();
    // Runs what is queued, batch by batch, until the queue is empty or, when messagesOnly, work
    // is next; then gives up the role. The caller holds it.
    void runQueued(bool messagesOnly);
    // mutex_ held: moves the next batch into running_ and makes room for the producers.
    void takeBatch(bool messagesOnly);
    // mutex_ held: gives up the role, leaving anything still queued to a drain.
    bool releaseRole();
    void runUnit(const Unit& unit);
    void post();

    const boost::asio::any_io_executor executor_;
    const Sender sender_;
    const std::size_t capacity_;

    std::mutex mutex_;
    std::condition_variable mayGoOn_;
    std::vector<Unit> waiting_;         // guarded by mutex_
    bool sending_ = false;              // guarded by mutex_: a thread is running units
    bool drainPosted_ = false;          // guarded by mutex_: a drain is posted and has not started
    std::size_t waitingProducers_ = 0;  // guarded by mutex_
    std::vector<Unit> running_;         // the role holder's own; capacity kept between runs
};
