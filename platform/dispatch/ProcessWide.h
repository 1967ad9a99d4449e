#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace platform::dispatch {

// A process-wide object that is never destroyed: threads that outlive main() (a library's own,
// or a queue's still draining) and objects released after it find it intact, rather than half
// torn down by static destruction.
template <typename T>
class ProcessWide {
public:
    ProcessWide() { std::construct_at(reinterpret_cast<T*>(storage_)); }
    ProcessWide(const ProcessWide&) = delete;
    ProcessWide& operator=(const ProcessWide&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) std::byte storage_[sizeof(T)];
};

}  // namespace platform::dispatch
