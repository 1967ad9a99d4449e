#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

class MqttClient;

// Where the events of one library handle go: the client that created the handle. Holding the
// client keeps it alive for as long as the handle exists.
struct HandleRoute {
    explicit HandleRoute(std::shared_ptr<MqttClient> owner) : owner(std::move(owner)) {}

    const std::shared_ptr<MqttClient> owner;
    // Set once the client let the handle go: its end was asked for, so it is no loss.
    std::atomic<bool> retired{false};
};

// Process-wide table from the opaque key registered with a handle's event functions to its
// route. An event holds its own reference while it runs, so removing a route mid-event is safe.
class HandleRoutes {
public:
    static HandleRoutes& shared();

    void* add(std::shared_ptr<HandleRoute> route);
    std::shared_ptr<HandleRoute> find(void* key) const;
    void remove(void* key);

private:
    mutable std::mutex mutex_;
    std::uintptr_t nextKey_ = 1;
    std::unordered_map<std::uintptr_t, std::shared_ptr<HandleRoute>> routes_;
};
