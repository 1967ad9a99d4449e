#pragma once

#include <chrono>
#include <cstddef>

#include "platform/dispatch/ElasticThreadPool.h"

namespace platform::dispatch {

// The lane of the MQTT layer and the push service: their connects, sends, releases, polls and
// timers. Nothing here waits on the network: a unit waits at most for a library's lock or for
// room in a bounded queue, whose drain runs here too, so the lane grows while every thread is
// taken. Work that can wait on the network (a download) goes to the global queue, never here,
// so no amount of it holds these units back.
class ServiceLane : public ElasticThreadPool {
public:
    static constexpr std::size_t kBaseThreads = 2;
    static constexpr std::size_t kThreadLimit = 64;
    static constexpr std::chrono::seconds kIdleThreadLifetime{5};

    // The process's lane: the one main() owns (see ProcessInstance), else a fallback.
    static ServiceLane& shared();

    ServiceLane();
};

}  // namespace platform::dispatch
