#pragma once

#include <atomic>

namespace platform::foundation {

// Tells the process's HTTP transfers to end: once stopAll() has been called, a transfer in
// flight is cut short within about a second and no new one starts. The application stops them
// when it begins to end, so that no server, however slow, holds up the exit.
class TransferStop {
public:
    // The process's one: the one main() owns (see ProcessInstance), else a fallback.
    static TransferStop& shared();

    // Any thread, and more than once.
    void stopAll() { stopped_.store(true, std::memory_order_relaxed); }
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> stopped_{false};
};

}  // namespace platform::foundation
