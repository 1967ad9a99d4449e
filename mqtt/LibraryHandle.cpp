#include "mqtt/LibraryHandle.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mqtt/HandleRoutes.h"
#include "mqtt/LibraryCallbacks.h"
#include "mqtt/PendingRequests.h"
#include "mqtt/ProcessWide.h"
#include "platform/dispatch/GlobalQueue.h"

namespace {

// Handles between their disconnect request and its answer, under the key that answer carries.
class ReleasingHandles {
public:
    static ReleasingHandles& shared() {
        static ProcessWide<ReleasingHandles> table;
        return table.get();
    }

    void* add(std::shared_ptr<LibraryHandle> handle) {
        const std::lock_guard lock(mutex_);
        const std::uintptr_t key = nextKey_++;
        handles_.emplace(key, std::move(handle));
        return reinterpret_cast<void*>(key);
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
        static ProcessWide<LiveHandles> table;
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
        static ProcessWide<ClosingHandles> table;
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

}  // namespace

LibraryHandle::Creation LibraryHandle::create(const std::string& serverUri, const std::string& clientId,
                                              std::shared_ptr<MqttClient> owner) {
    MQTTAsync handle = nullptr;
    const int rc =
        MQTTAsync_create(&handle, serverUri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    if (rc != MQTTASYNC_SUCCESS || handle == nullptr) {
        return {nullptr, rc != MQTTASYNC_SUCCESS ? rc : MQTTASYNC_FAILURE};
    }
    void* routeKey = HandleRoutes::shared().add(std::make_shared<HandleRoute>(std::move(owner)));
    auto created = std::make_shared<LibraryHandle>(Token{}, handle, routeKey);
    LiveHandles::shared().add(created);
    return {std::move(created), MQTTASYNC_SUCCESS};
}

LibraryHandle::~LibraryHandle() {
    LiveHandles::shared().remove(this);
    // After MQTTAsync_destroy no answer or event of this handle can start, so its records go.
    MQTTAsync_destroy(&handle_);
    PendingRequests::shared().dropHandle(routeKey_);
    HandleRoutes::shared().remove(routeKey_);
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

void LibraryHandle::release(std::shared_ptr<LibraryHandle> handle) {
    if (!handle) return;
    if (const auto route = HandleRoutes::shared().find(handle->key())) route->retired = true;
    platform::dispatch::GlobalQueue::shared().async(
        [handle = std::move(handle)]() mutable { disconnectThenDestroyOnGlobalQueue(std::move(handle)); });
}

void LibraryHandle::disconnectThenDestroyOnGlobalQueue(std::shared_ptr<LibraryHandle> handle) {
    const MQTTAsync libraryHandle = handle->get();
    void* key = ReleasingHandles::shared().add(std::move(handle));
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 0;
    options.onSuccess = [](void* context, MQTTAsync_successData*) { releaseDisconnectedOnLibraryThread(context); };
    options.onFailure = [](void* context, MQTTAsync_failureData*) { releaseDisconnectedOnLibraryThread(context); };
    options.context = key;
    if (MQTTAsync_disconnect(libraryHandle, &options) != MQTTASYNC_SUCCESS) {
        // Not connected (or still connecting): nothing to close politely; destroy here.
        ReleasingHandles::shared().take(key);
    }
}

void LibraryHandle::releaseDisconnectedOnLibraryThread(void* context) {
    // The library must not destroy a handle from inside its own callback: hand it to the queue.
    try {
        auto handle = ReleasingHandles::shared().take(context);
        if (!handle) return;
        platform::dispatch::GlobalQueue::shared().async([handle = std::move(handle)]() mutable { handle.reset(); });
    } catch (...) {
        // Nothing may cross back into the library; at worst the handle is kept.
    }
}
