#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::foundation {

namespace detail {
template <typename T>
inline constexpr bool kEmptiable = false;
template <typename T>
inline constexpr bool kEmptiable<std::shared_ptr<T>> = true;
template <typename T>
inline constexpr bool kEmptiable<std::optional<T>> = true;
}  // namespace detail

// A field that one thread replaces as a whole while others read it: a reader gets the old
// value or the new one, whole, and keeps its own copy while it uses it. A mutex rather than
// std::atomic<std::shared_ptr>, which ThreadSanitizer cannot follow. An empty pointer or
// optional is seen without the lock, so that a hot path which finds nothing (no trace
// receiver) does not contend on it.
template <typename T>
class AtomicProperty {
public:
    AtomicProperty() = default;
    explicit AtomicProperty(T value) { set(std::move(value)); }
    AtomicProperty(const AtomicProperty& other) { set(other.get()); }
    AtomicProperty& operator=(const AtomicProperty& other) {
        if (this != &other) set(other.get());
        return *this;
    }

    T get() const {
        if constexpr (detail::kEmptiable<T>) {
            if (!occupied_.load(std::memory_order_acquire)) return T{};
        }
        const std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        {
            const std::lock_guard lock(mutex_);
            std::swap(value_, value);
            if constexpr (detail::kEmptiable<T>) occupied_.store(static_cast<bool>(value_), std::memory_order_release);
        }
        // The old value is released outside the lock: its destructor may be anyone's code.
    }

private:
    mutable std::mutex mutex_;
    T value_{};
    std::atomic<bool> occupied_{false};  // kept only for pointers and optionals
};

}  // namespace platform::foundation
