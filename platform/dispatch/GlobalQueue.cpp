#include "platform/dispatch/GlobalQueue.h"

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>

#include "platform/dispatch/ProcessInstance.h"
#include "platform/dispatch/QueuedWork.h"

namespace platform::dispatch {

namespace {
std::size_t poolSize() { return std::max(4u, std::thread::hardware_concurrency()); }
}  // namespace

GlobalQueue& GlobalQueue::shared() { return ProcessInstance<GlobalQueue>::get(); }

GlobalQueue::GlobalQueue() : pool_(poolSize()) {}

void GlobalQueue::async(std::function<void()> work) {
    boost::asio::post(pool_, [work = std::move(work)] { runQueuedWork("global queue", work); });
}

// Without a stop, the pool's join waits for all outstanding work before the threads end.
void GlobalQueue::drainAndJoin() { pool_.join(); }

}  // namespace platform::dispatch
