#pragma once

#include <memory>
#include <mutex>
#include <utility>

// A shared_ptr replaced as a whole on one thread and read on others. A reader copies it under
// the lock and uses its copy afterwards. (A mutex rather than std::atomic<std::shared_ptr>,
// whose libstdc++ form ThreadSanitizer cannot follow.)
template <typename T>
class SharedSlot {
public:
    std::shared_ptr<T> load() const {
        const std::lock_guard lock(mutex_);
        return value_;
    }

    void store(std::shared_ptr<T> value) {
        {
            const std::lock_guard lock(mutex_);
            std::swap(value_, value);
        }
        // The old value is released outside the lock: its destructor is the caller's code.
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};
