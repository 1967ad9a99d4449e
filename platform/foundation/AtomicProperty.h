#pragma once

#include <atomic>
#include <memory>

namespace platform::foundation {

// A field that readers on any thread get whole: a setter replaces the value as a whole, and a
// reader's copy stays valid while the field changes.
template <typename T>
class AtomicProperty {
public:
    AtomicProperty() : value_(std::make_shared<const T>()) {}
    explicit AtomicProperty(T value) : value_(std::make_shared<const T>(std::move(value))) {}
    AtomicProperty(const AtomicProperty& other) : value_(other.value_.load()) {}
    AtomicProperty& operator=(const AtomicProperty& other) {
        value_.store(other.value_.load());
        return *this;
    }

    T get() const { return *value_.load(); }
    std::shared_ptr<const T> share() const { return value_.load(); }
    void set(T value) { value_.store(std::make_shared<const T>(std::move(value))); }

private:
    std::atomic<std::shared_ptr<const T>> value_;
};

}  // namespace platform::foundation
