#pragma once

#include <chrono>
#include <cstddef>

#include "platform/dispatch/ElasticThreadPool.h"

namespace platform::dispatch {

// The global default-priority queue: one process-wide set of threads for work that may wait on
// the network or the disk (a download). While every thread is taken, a unit queued gets a new
// one, up to the limit; beyond it, units wait for a thread. The MQTT layer and the push service
// never queue here (ServiceLane), so however much of this work waits, theirs does not.
class GlobalQueue : public ElasticThreadPool {
public:
    static constexpr std::size_t kThreadLimit = 64;
    static constexpr std::chrono::seconds kIdleThreadLifetime{5};

    // The process's global queue: the one main() owns (see ProcessInstance), else a fallback.
    static GlobalQueue& shared();

    GlobalQueue();
    GlobalQueue(std::size_t baseThreads, std::size_t threadLimit, std::chrono::milliseconds idleThreadLifetime);
};

}  // namespace platform::dispatch
