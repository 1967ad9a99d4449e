#include "mqtt/LibraryHandle.h"

#include <condition_variable>
#include <utility>  // before Asio in C++20

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "mqtt/DrainingClientIds.h"
#include "mqtt/HandleRoutes.h"
#include "mqtt/LibraryCallbacks.h"
#include "mqtt/MqttClient.h"
#include "mqtt/PendingRequests.h"
#include "platform/dispatch/ProcessWide.h"
#include "platform/dispatch/QueuedWork.h"
#include "platform/dispatch/ServiceLane.h"

namespace {

// Handles between their disconnect request and its answer, under the key that answer carries.
class ReleasingHandles {
public:
    static ReleasingHandles& shared() {
        static platform::dispatch::ProcessWide<ReleasingHandles> table;
        return table.get();
    }

    void* add(std::shared_ptr<LibraryHandle> handle) {
        const std::lock_guard lock(mutex_);
        const std::uintptr_t key = nextKey_++;
        handles_.emplace(key, std::move(handle));
        return reinterpret_cast<void*>(key);
    }

    bool contains(void* key) {
        const std::lock_guard lock(mutex_);
        return handles_.count(reinterpret_cast<std::uintptr_t>(key)) > 0;
    }

    std::shared_ptr<LibraryHandle> take(void* key) {
        const std::lock_guard lock(mutex_);
        const auto entry = handles_.find(reinterpret_cast<std::uintptr_t>(key));
        if (entry == handles_.end()) return nullptr;
        auto handle = std::move(entry->second);
        handles_.erase(entry);
        return handle;
    }

private:
    std::mutex mutex_;
    std::uintptr_t nextKey_ = 1;
    std::unordered_map<std::uintptr_t, std::shared_ptr<LibraryHandle>> handles_;
};

// Every handle alive, so that the end of the process can close them all.
class LiveHandles {
public:
    static LiveHandles& shared() {
        static platform::dispatch::ProcessWide<LiveHandles> table;
        return table.get();
    }

    void add(const std::shared_ptr<LibraryHandle>& handle) {
        const std::lock_guard lock(mutex_);
        handles_.emplace(handle.get(), handle);
    }

    void remove(const LibraryHandle* handle) {
        const std::lock_guard lock(mutex_);
        handles_.erase(handle);
    }

    std::vector<std::shared_ptr<LibraryHandle>> snapshot() const {
        std::vector<std::shared_ptr<LibraryHandle>> alive;
        const std::lock_guard lock(mutex_);
        for (const auto& [pointer, handle] : handles_) {
            if (auto held = handle.lock()) alive.push_back(std::move(held));
        }
        return alive;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<const LibraryHandle*, std::weak_ptr<LibraryHandle>> handles_;
};

// Disconnect requests of disconnectAll still waiting for their answer. The library gets a key,
// not a pointer, so an answer that comes after the wait gave up finds nothing to touch.
class ClosingHandles {
public:
    static ClosingHandles& shared() {
        static platform::dispatch::ProcessWide<ClosingHandles> table;
        return table.get();
    }

    void* add() {
        const std::lock_guard lock(mutex_);
        const std::uintptr_t key = nextKey_++;
        waiting_.insert(key);
        return reinterpret_cast<void*>(key);
    }

    // Any thread, library threads included.
    void answered(void* key) {
        {
            const std::lock_guard lock(mutex_);
            waiting_.erase(reinterpret_cast<std::uintptr_t>(key));
        }
        allAnswered_.notify_all();
    }

    void waitForAnswers(std::chrono::milliseconds longest) {
        std::unique_lock lock(mutex_);
        allAnswered_.wait_for(lock, longest, [this] { return waiting_.empty(); });
        waiting_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable allAnswered_;
    std::uintptr_t nextKey_ = 1;
    std::unordered_set<std::uintptr_t> waiting_;
};
// Set once the end of the process has closed every connection: releases still under way stop
// waiting for answers and destroy their handles at their next look.
std::atomic<bool> processEnding{false};

// How often a released handle looks whether the library has delivered what it accepted.
constexpr std::chrono::milliseconds drainPollInterval{10};
// How long past its time-out a disconnect's answer may take before the handle is destroyed anyway.
constexpr std::chrono::milliseconds disconnectAnswerSlack{2000};
constexpr std::chrono::milliseconds answerPollInterval{100};
// Unsubscribed only to learn that the broker has read what came before; nobody subscribes it.
constexpr const char* kReadConfirmationFilter = "tavio/handle-release/read-confirmation";

}  // namespace

LibraryHandle::Creation LibraryHandle::create(const std::string& serverUri, const std::string& clientId,
                                              std::weak_ptr<MqttClient> owner) {
    MQTTAsync handle = nullptr;
    const int rc =
        MQTTAsync_create(&handle, serverUri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    if (rc != MQTTASYNC_SUCCESS || handle == nullptr) {
        return {nullptr, rc != MQTTASYNC_SUCCESS ? rc : MQTTASYNC_FAILURE};
    }
    void* routeKey = HandleRoutes::shared().add(std::make_shared<HandleRoute>(std::move(owner)));
    auto created = std::make_shared<LibraryHandle>(Token{}, handle, routeKey, serverUri, clientId);
    LiveHandles::shared().add(created);
    return {std::move(created), MQTTASYNC_SUCCESS};
}

LibraryHandle::~LibraryHandle() {
    LiveHandles::shared().remove(this);
    // After MQTTAsync_destroy no answer or event of this handle can start, so its records go.
    MQTTAsync_destroy(&handle_);
    PendingRequests::shared().dropHandle(routeKey_);
    HandleRoutes::shared().remove(routeKey_);
    // Its connection is closed: a connect under the same client id no longer cuts it off.
    if (released_.load()) DrainingClientIds::shared().end(serverUri_, clientId_);
}

void LibraryHandle::disconnectAll(std::chrono::milliseconds timeout) {
    auto& closing = ClosingHandles::shared();
    for (const auto& handle : LiveHandles::shared().snapshot()) {
        if (const auto route = HandleRoutes::shared().find(handle->key())) route->retired = true;
        if (!MQTTAsync_isConnected(handle->get())) continue;
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = static_cast<int>(timeout.count());
        options.onSuccess = [](void* context, MQTTAsync_successData*) { ClosingHandles::shared().answered(context); };
        options.onFailure = [](void* context, MQTTAsync_failureData*) { ClosingHandles::shared().answered(context); };
        options.context = closing.add();
        if (MQTTAsync_disconnect(handle->get(), &options) != MQTTASYNC_SUCCESS) closing.answered(options.context);
    }
    closing.waitForAnswers(timeout + std::chrono::seconds(2));
    processEnding = true;
}

void LibraryHandle::destroyAll() {
    for (const auto& handle : LiveHandles::shared().snapshot()) {
        // Sets the held handle to null; the library refuses calls on a null handle.
        MQTTAsync_destroy(&handle->handle_);
    }
}

void LibraryHandle::registerEventFunctions() {
    MQTTAsync_setCallbacks(handle_, routeKey_, &LibraryCallbacks::connectionLost, &LibraryCallbacks::msgArrived,
                           &LibraryCallbacks::msgDelivered);
}

void LibraryHandle::keepCredentials(std::optional<std::string> userName, std::optional<std::string> password) {
    userName_ = std::move(userName);
    password_ = std::move(password);
}

void LibraryHandle::release(std::shared_ptr<LibraryHandle> handle, const std::string& abandonedConnectText) {
    if (!handle || handle->released_.exchange(true)) return;
    DrainingClientIds::shared().begin(handle->serverUri_, handle->clientId_);
    if (const auto route = HandleRoutes::shared().find(handle->key())) route->retired = true;
    // Taken from the table before the handle is queued: the library's answer, if it comes now,
    // finds nothing, so the connect is answered exactly once.
    const auto abandoned = PendingRequests::shared().take(handle->connectRequest_);
    // No count seen yet: the first look starts the clock.
    platform::dispatch::ServiceLane::shared().async([handle = std::move(handle)]() mutable {
        drainOnServiceLane(std::move(handle), std::numeric_limits<std::size_t>::max(), {});
    });
    if (abandoned && abandoned->callbackObject) {
        MqttClient::trace(4, abandonedConnectText);
        abandoned->callbackObject->onFailure(abandoned->invocationContext, -1, abandonedConnectText);
    }
}

std::size_t LibraryHandle::undeliveredMessages() const {
    // Messages waiting for an in-flight slot as well as those in flight.
    MQTTAsync_token* tokens = nullptr;
    if (MQTTAsync_getPendingTokens(handle_, &tokens) != MQTTASYNC_SUCCESS || !tokens) return 0;
    std::size_t count = 0;
    while (tokens[count] != -1) ++count;
    MQTTAsync_free(tokens);
    return count;
}

void LibraryHandle::drainOnServiceLane(std::shared_ptr<LibraryHandle> handle, std::size_t lastUndelivered,
                                       std::chrono::steady_clock::time_point giveUpAt) {
    // A disconnect would overtake the messages still queued in the library, so it waits until
    // they are delivered or the connection is gone. Once nothing is queued the library sends
    // one in-flight window per second, so the wait lasts as long as they keep moving.
    const auto now = std::chrono::steady_clock::now();
    const std::size_t undelivered = MQTTAsync_isConnected(handle->get()) ? handle->undeliveredMessages() : 0;
    if (undelivered == 0) return confirmReadThenDisconnectOnServiceLane(std::move(handle));
    if (undelivered < lastUndelivered) giveUpAt = now + drainTimeout;
    if (now >= giveUpAt || processEnding) {
        return disconnectThenDestroyOnServiceLane(std::move(handle), std::chrono::milliseconds(0));
    }

    auto timer = std::make_shared<boost::asio::steady_timer>(platform::dispatch::ServiceLane::shared().executor(),
                                                             drainPollInterval);
    timer->async_wait(
        [timer, handle = std::move(handle), undelivered, giveUpAt](const boost::system::error_code&) mutable {
            platform::dispatch::runQueuedWork(
                "MQTT handle release", [&] { drainOnServiceLane(std::move(handle), undelivered, giveUpAt); });
        });
}

void LibraryHandle::confirmReadThenDisconnectOnServiceLane(std::shared_ptr<LibraryHandle> handle) {
    // A message the library has written may still wait unread at the broker, and closing while
    // the broker's own messages still arrive resets the connection, which drops it. The broker
    // answers requests in order: once it answers an unsubscribe of a filter nobody uses, it has
    // read everything sent before.
    const MQTTAsync libraryHandle = handle->get();
    void* key = ReleasingHandles::shared().add(std::move(handle));
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = [](void* context, MQTTAsync_successData*) { disconnectConfirmedOnLibraryThread(context); };
    options.onFailure = [](void* context, MQTTAsync_failureData*) { disconnectConfirmedOnLibraryThread(context); };
    options.context = key;
    const auto disconnectNow = [](std::shared_ptr<LibraryHandle> confirmed) {
        disconnectThenDestroyOnServiceLane(std::move(confirmed), std::chrono::milliseconds(0));
    };
    if (MQTTAsync_unsubscribe(libraryHandle, kReadConfirmationFilter, &options) != MQTTASYNC_SUCCESS) {
        if (auto refused = ReleasingHandles::shared().take(key)) disconnectNow(std::move(refused));
        return;
    }
    awaitAnswerOnServiceLane(key, std::chrono::steady_clock::now() + drainTimeout, disconnectNow);
}

void LibraryHandle::disconnectConfirmedOnLibraryThread(void* context) {
    try {
        auto handle = ReleasingHandles::shared().take(context);
        if (!handle) return;
        platform::dispatch::ServiceLane::shared().async([handle = std::move(handle)]() mutable {
            disconnectThenDestroyOnServiceLane(std::move(handle), drainTimeout);
        });
    } catch (...) {
        // Nothing may cross back into the library; at worst the handle is kept.
    }
}

void LibraryHandle::disconnectThenDestroyOnServiceLane(std::shared_ptr<LibraryHandle> handle,
                                                       std::chrono::milliseconds timeout) {
    const MQTTAsync libraryHandle = handle->get();
    void* key = ReleasingHandles::shared().add(std::move(handle));
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    // Lets the messages still in flight finish their flows before the connection closes.
    options.timeout = static_cast<int>(timeout.count());
    options.onSuccess = [](void* context, MQTTAsync_successData*) { releaseDisconnectedOnLibraryThread(context); };
    options.onFailure = [](void* context, MQTTAsync_failureData*) { releaseDisconnectedOnLibraryThread(context); };
    options.context = key;
    if (MQTTAsync_disconnect(libraryHandle, &options) != MQTTASYNC_SUCCESS) {
        // Not connected (or still connecting): nothing to close politely; destroy here.
        ReleasingHandles::shared().take(key);
        return;
    }
    // Connects under the same client id wait for this handle's end: it comes with the answer,
    // and a little after the time-out when no answer comes.
    awaitAnswerOnServiceLane(key, std::chrono::steady_clock::now() + timeout + disconnectAnswerSlack,
                             [](std::shared_ptr<LibraryHandle>) {});
}

void LibraryHandle::awaitAnswerOnServiceLane(void* key, std::chrono::steady_clock::time_point giveUpAt,
                                             void (*onGiveUp)(std::shared_ptr<LibraryHandle>)) {
    // Polled rather than waited for, so that a pending give-up never holds back the queue's end.
    if (!ReleasingHandles::shared().contains(key)) return;
    if (std::chrono::steady_clock::now() >= giveUpAt || processEnding) {
        if (auto unanswered = ReleasingHandles::shared().take(key)) onGiveUp(std::move(unanswered));
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(platform::dispatch::ServiceLane::shared().executor(),
                                                             answerPollInterval);
    timer->async_wait([timer, key, giveUpAt, onGiveUp](const boost::system::error_code&) {
        platform::dispatch::runQueuedWork("MQTT handle release",
                                          [&] { awaitAnswerOnServiceLane(key, giveUpAt, onGiveUp); });
    });
}

void LibraryHandle::releaseDisconnectedOnLibraryThread(void* context) {
    // The library must not destroy a handle from inside its own callback: hand it to the queue.
    try {
        auto handle = ReleasingHandles::shared().take(context);
        if (!handle) return;
        platform::dispatch::ServiceLane::shared().async([handle = std::move(handle)]() mutable { handle.reset(); });
    } catch (...) {
        // Nothing may cross back into the library; at worst the handle is kept.
    }
}
