#pragma once

#include <utility>  // before Asio in C++20

#include <functional>

#include <boost/asio/thread_pool.hpp>

namespace platform::dispatch {

// The global default-priority queue: one process-wide thread pool. Units may run at the same
// time and in any order; callers that need an order build it themselves.
class GlobalQueue {
public:
    // The process's global queue: the one main() owns (see ProcessInstance), else a fallback.
    static GlobalQueue& shared();

    GlobalQueue();
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    void async(std::function<void()> work);

    // Waits until every queued unit has run, units that they queue included, then ends the
    // threads. Units queued afterwards never run; they are dropped with the queue.
    void drainAndJoin();

    boost::asio::thread_pool& pool() { return pool_; }

private:
    boost::asio::thread_pool pool_;
};

}  // namespace platform::dispatch
