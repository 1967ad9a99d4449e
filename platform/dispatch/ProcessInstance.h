#pragma once

#include <atomic>
#include <stdexcept>
#include <utility>

#include "platform/dispatch/ProcessWide.h"

namespace platform::dispatch {

// The one instance of T that code reaches through T::shared().
//
// main() owns the application's instances through Owned<T> members of one object, so their
// order of creation and destruction is main()'s, not the exit handlers'. A program without such
// an owner (a test program) gets an instance made on first use that is never destroyed: no exit
// handler tears it down under a thread that still uses it. Once an owned instance is gone,
// shared() answers that fallback, so a late caller finds a live object that nobody runs.
template <typename T>
class ProcessInstance {
public:
    static T& get() {
        if (T* owned = installed().load(std::memory_order_acquire)) return *owned;
        return fallback();
    }

    static void install(T& instance) {
        T* expected = nullptr;
        if (!installed().compare_exchange_strong(expected, &instance, std::memory_order_acq_rel)) {
            throw std::logic_error("a second owned instance of a process-wide object");
        }
    }

    static void uninstall(T& instance) {
        T* expected = &instance;
        installed().compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }

private:
    static std::atomic<T*>& installed() {
        static std::atomic<T*> pointer{nullptr};
        return pointer;
    }

    static T& fallback() {
        static ProcessWide<T> storage;
        return storage.get();
    }
};

// Owns a T and makes it T::shared() from construction until its destructor begins.
template <typename T>
class Owned {
public:
    template <typename... Arguments>
    explicit Owned(Arguments&&... arguments) : instance_(std::forward<Arguments>(arguments)...) {
        ProcessInstance<T>::install(instance_);
    }
    ~Owned() { ProcessInstance<T>::uninstall(instance_); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    T& operator*() { return instance_; }
    T* operator->() { return &instance_; }

private:
    T instance_;
};

}  // namespace platform::dispatch
