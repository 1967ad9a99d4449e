/*
 * Builds the process-wide pool for work that may wait, reached through ProcessInstance, with a
 * base of one thread per hardware thread but never fewer than four.
 */
#include "platform/dispatch/GlobalQueue.h"

#include <algorithm>
#include <thread>

#include "platform/dispatch/ProcessInstance.h"

namespace platform::dispatch {

namespace {
// hardware_concurrency may answer 0; the base is then four.
std::size_t baseSize() { return std::max(4u, std::thread::hardware_concurrency()); }
}  // namespace

GlobalQueue& GlobalQueue::shared() { return ProcessInstance<GlobalQueue>::get(); }

GlobalQueue::GlobalQueue() : GlobalQueue(baseSize(), kThreadLimit, kIdleThreadLifetime) {}

GlobalQueue::GlobalQueue(std::size_t baseThreads, std::size_t threadLimit,
                         std::chrono::milliseconds idleThreadLifetime)
    : ElasticThreadPool("global queue", baseThreads, threadLimit, idleThreadLifetime) {}

}  // namespace platform::dispatch
