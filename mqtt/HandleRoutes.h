#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

class MqttClient;

// Where the events of one library handle go: the client that created the handle. The route
// does not keep the client alive (the client owns the handle): once the client is gone, its
// handle's late events find no one and are dropped.
struct HandleRoute {
    explicit HandleRoute(std::weak_ptr<MqttClient> owner) : owner(std::move(owner)) {}

    const std::weak_ptr<MqttClient> owner;
    // Set once the client let the handle go: its end was asked for, so it is no loss.
    std::atomic<bool> retired{false};
};

// Process-wide table from the opaque key registered with a handle's event functions to its
// route. An event holds its own reference to the route and to the client while it runs, so
// removing a route or dropping the client mid-event is safe.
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
