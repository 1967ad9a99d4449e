/*
 * Hands out counter keys for routes in one process-wide map under a mutex; find returns a shared
 * copy, so a caller keeps its route even after remove erases it.
 */
#include "mqtt/HandleRoutes.h"

#include "platform/dispatch/ProcessWide.h"

HandleRoutes& HandleRoutes::shared() {
    static platform::dispatch::ProcessWide<HandleRoutes> table;
    return table.get();
}

void* HandleRoutes::add(std::shared_ptr<HandleRoute> route) {
    const std::lock_guard lock(mutex_);
    // Keys start at 1, so a key is never null; the pointer made from it is only a key and is never
    // dereferenced.
    const std::uintptr_t key = nextKey_++;
    routes_.emplace(key, std::move(route));
    return reinterpret_cast<void*>(key);
}

std::shared_ptr<HandleRoute> HandleRoutes::find(void* key) const {
    const std::lock_guard lock(mutex_);
    const auto route = routes_.find(reinterpret_cast<std::uintptr_t>(key));
    return route == routes_.end() ? nullptr : route->second;
}

void HandleRoutes::remove(void* key) {
    std::shared_ptr<HandleRoute> removed;  // released outside the lock
    const std::lock_guard lock(mutex_);
    const auto route = routes_.find(reinterpret_cast<std::uintptr_t>(key));
    if (route == routes_.end()) return;
    removed = std::move(route->second);
    routes_.erase(route);
}
