#pragma once

#include <memory>
#include <mutex>
#include <utility>

// A field that one thread replaces while others read it: a reader gets the old value or the
// new one, whole, and keeps its own copy while it uses it.
template <typename T>
class SharedField {
public:
    SharedField() = default;
    explicit SharedField(T value) : value_(std::move(value)) {}
    SharedField(const SharedField&) = delete;
    SharedField& operator=(const SharedField&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        std::swap(value_, value);
    }  // the old value is released outside the lock, as value goes out of scope

private:
    mutable std::mutex mutex_;
    T value_{};
};
