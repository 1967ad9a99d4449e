#pragma once

#include <cstddef>
#include <memory>

// A process-wide object that is never destroyed. The library's threads may still deliver
// events while the process exits, and handles that outlive main() release clients; both
// must find the layer's tables intact rather than half torn down by static destruction.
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
