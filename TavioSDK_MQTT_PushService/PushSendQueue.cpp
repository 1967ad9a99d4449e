#include "TavioSDK_MQTT_PushService/PushSendQueue.h"

#include <boost/asio/post.hpp>

#include "platform/dispatch/QueuedWork.h"

PushSendQueue::PushSendQueue(boost::asio::thread_pool::executor_type executor, Sender sender, std::size_t capacity)
    : executor_(std::move(executor)), sender_(std::move(sender)), capacity_(capacity) {
    waiting_.reserve(capacity_);
    running_.reserve(capacity_);
}

void PushSendQueue::pushMessage(std::shared_ptr<MqttMessage> message, std::shared_ptr<MqttClient> connection) {
    if (sendAtOnceIfIdle(message, connection)) return;
    push(Unit{std::move(message), std::move(connection), {}});
}

bool PushSendQueue::sendAtOnceIfIdle(const std::shared_ptr<MqttMessage>& message,
                                     const std::shared_ptr<MqttClient>& connection) {
    {
        std::lock_guard lock(mutex_);
        if (draining_ || !waiting_.empty()) return false;
        draining_ = true;  // whatever is pushed meanwhile waits behind this send
    }
    platform::dispatch::runQueuedWork("push send queue", [&] { sender_(message, connection); });
    bool postDrain = false;
    {
        std::lock_guard lock(mutex_);
        postDrain = !waiting_.empty();
        draining_ = postDrain;
    }
    if (postDrain) boost::asio::post(executor_, [this] { drain(); });
    return true;
}

void PushSendQueue::pushWork(std::function<void()> work) { push(Unit{nullptr, nullptr, std::move(work)}); }

void PushSendQueue::push(Unit unit) {
    bool postDrain = false;
    {
        std::unique_lock lock(mutex_);
        if (waiting_.size() >= capacity_ && !stalled_) {
            ++waitingProducers_;
            stalled_ = !hasRoom_.wait_for(lock, kStallLimit, [&] { return waiting_.size() < capacity_; });
            --waitingProducers_;
        }
        waiting_.push_back(std::move(unit));
        postDrain = !std::exchange(draining_, true);
    }
    if (postDrain) boost::asio::post(executor_, [this] { drain(); });
}

void PushSendQueue::drain() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                draining_ = false;
                return;
            }
            std::swap(waiting_, running_);
            stalled_ = false;
            if (waitingProducers_ > 0) hasRoom_.notify_all();
        }
        for (auto& unit : running_) {
            platform::dispatch::runQueuedWork("push send queue", [&] {
                if (unit.message) {
                    sender_(unit.message, unit.connection);
                } else if (unit.work) {
                    unit.work();
                }
            });
        }
        running_.clear();
    }
}
