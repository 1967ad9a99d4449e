#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

// A shared_ptr replaced as a whole on one thread and read on others. A reader copies it under
// the lock and uses its copy afterwards. (A mutex rather than std::atomic<std::shared_ptr>,
// whose libstdc++ form ThreadSanitizer cannot follow.) An empty slot is seen without the lock,
// so that a hot path which finds nothing (no trace receiver) does not contend on it.
template <typename T>
class SharedSlot {
public:
    std::shared_ptr<T> load() const {
        if (!occupied_.load(std::memory_order_acquire)) return nullptr;
        const std::lock_guard lock(mutex_);
        return value_;
    }

    void store(std::shared_ptr<T> value) {
        {
            const std::lock_guard lock(mutex_);
            std::swap(value_, value);
            occupied_.store(value_ != nullptr, std::memory_order_release);
        }
        // The old value is released outside the lock: its destructor is the caller's code.
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
    std::atomic<bool> occupied_{false};
};
