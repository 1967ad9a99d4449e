#pragma once

#include <memory>
#include <mutex>

namespace platform::foundation {

// A field that readers on any thread get whole: a setter replaces the value as a whole, and a
// reader's copy stays valid while the field changes. The lock guards only the pointer swap;
// a mutex rather than std::atomic<std::shared_ptr>, which thread sanitizers cannot follow.
template <typename T>
class AtomicProperty {
public:
    AtomicProperty() : value_(std::make_shared<const T>()) {}
    explicit AtomicProperty(T value) : value_(std::make_shared<const T>(std::move(value))) {}
    AtomicProperty(const AtomicProperty& other) : value_(other.share()) {}
    AtomicProperty& operator=(const AtomicProperty& other) {
        if (this != &other) replace(other.share());
        return *this;
    }

    T get() const { return *share(); }
    std::shared_ptr<const T> share() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) { replace(std::make_shared<const T>(std::move(value))); }

private:
    // The old value is released outside the lock: its destructor may run arbitrary code.
    void replace(std::shared_ptr<const T> value) {
        {
            std::lock_guard lock(mutex_);
            value_.swap(value);
        }
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const T> value_;
};

}  // namespace platform::foundation
