#include "TavioSDK_MQTT_PushService/PushSendQueue.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "mqtt/LibraryCallbacks.h"
#include "platform/dispatch/QueuedWork.h"

PushSendQueue::PushSendQueue(boost::asio::any_io_executor executor, Sender sender, std::size_t capacity)
    : executor_(std::move(executor)), sender_(std::move(sender)), capacity_(std::max<std::size_t>(1, capacity)) {
    waiting_.reserve(capacity_ + 1);
    running_.reserve(capacity_ + 1);
}

void PushSendQueue::pushMessage(std::shared_ptr<MqttMessage> message, std::shared_ptr<MqttClient> connection) {
    push(Unit{std::move(message), std::move(connection), {}});
}

void PushSendQueue::pushWork(std::function<void()> work) { push(Unit{nullptr, nullptr, std::move(work)}); }

bool PushSendQueue::maySendHere() const {
    return !sending_ && (waiting_.empty() || waiting_.front().message);
}

void PushSendQueue::push(Unit unit) {
    std::unique_lock lock(mutex_);
    const bool isMessage = unit.message != nullptr;
    if (isMessage && !sending_ && waiting_.empty()) {
        sending_ = true;  // whatever is pushed meanwhile waits behind this send
        lock.unlock();
        return sendAtOnce(unit);
    }
    if (waiting_.size() >= capacity_ && LibraryCallbacks::runningOnThisThread()) {
        // The library's thread never waits for the role's holder: the library may hold its own
        // lock here, which the holder needs for the send it is making.
        if (isMessage && !maySendHere()) {
            // Sending out of turn keeps the bound, and the message only goes earlier: nothing
            // pushed after it overtakes it.
            lock.unlock();
            return runUnit(unit);
        }
        if (!isMessage) return queueBeyondTheBound(std::move(unit), lock);
    }
    if (waiting_.size() >= capacity_) {
        ++waitingProducers_;
        mayGoOn_.wait(lock, [&] { return waiting_.size() < capacity_ || (isMessage && maySendHere()); });
        --waitingProducers_;
    }
    waiting_.push_back(std::move(unit));
    if (waiting_.size() <= capacity_) {
        const bool postDrain = !sending_ && !std::exchange(drainPosted_, true);
        lock.unlock();
        if (postDrain) post();
        return;
    }
    // Full, and no drain has started: send from here rather than wait for one.
    sending_ = true;
    lock.unlock();
    sendQueuedMessagesHere();
}

void PushSendQueue::queueBeyondTheBound(Unit unit, std::unique_lock<std::mutex>& lock) {
    // Work must not run on the library's thread, nor wait there: it takes its place in the
    // order above the bound. Such work is rare (a logout's disconnect), so the bound still holds.
    waiting_.push_back(std::move(unit));
    const bool postDrain = !sending_ && !std::exchange(drainPosted_, true);
    lock.unlock();
    if (postDrain) post();
}

void PushSendQueue::sendAtOnce(const Unit& unit) {
    runUnit(unit);
    bool postDrain = false;
    {
        const std::lock_guard lock(mutex_);
        postDrain = releaseRole();
    }
    if (postDrain) post();
}

void PushSendQueue::sendQueuedMessagesHere() { runQueued(true); }

void PushSendQueue::drainOnExecutor() {
    {
        const std::lock_guard lock(mutex_);
        drainPosted_ = false;
        // A producer took over, or one sent everything already; it posts again if need be.
        if (sending_ || waiting_.empty()) return;
        sending_ = true;
    }
    runQueued(false);
}

void PushSendQueue::runQueued(bool messagesOnly) {
    for (;;) {
        bool postDrain = false;
        bool released = false;
        {
            const std::lock_guard lock(mutex_);
            takeBatch(messagesOnly);
            // Decided under the lock: once the role is given up, another holder fills running_.
            released = running_.empty();
            if (released) postDrain = releaseRole();
        }
        if (released) {
            if (postDrain) post();
            return;
        }
        for (const auto& unit : running_) runUnit(unit);
        running_.clear();
    }
}

void PushSendQueue::takeBatch(bool messagesOnly) {
    const auto end = messagesOnly ? std::find_if(waiting_.begin(), waiting_.end(), [](const Unit& unit) { return !unit.message; })
                                  : waiting_.end();
    if (end == waiting_.end()) {
        std::swap(waiting_, running_);
    } else {
        std::move(waiting_.begin(), end, std::back_inserter(running_));
        waiting_.erase(waiting_.begin(), end);
    }
    if (!running_.empty() && waitingProducers_ > 0) mayGoOn_.notify_all();
}

bool PushSendQueue::releaseRole() {
    sending_ = false;
    if (waitingProducers_ > 0) mayGoOn_.notify_all();
    return !waiting_.empty() && !std::exchange(drainPosted_, true);
}

void PushSendQueue::runUnit(const Unit& unit) {
    platform::dispatch::runQueuedWork("push send queue", [&] {
        if (unit.message) {
            sender_(unit.message, unit.connection);
        } else if (unit.work) {
            unit.work();
        }
    });
}

void PushSendQueue::post() {
    boost::asio::post(executor_, [this] { drainOnExecutor(); });  // runs on the executor
}
