#pragma once

#include <utility>  // before Asio in C++20

#include <functional>

#include <boost/asio/thread_pool.hpp>

namespace platform::dispatch {

// The global default-priority queue: one process-wide thread pool. Units may run at the same
// time and in any order; callers that need an order build it themselves.
class GlobalQueue {
public:
    static GlobalQueue& shared();

    void async(std::function<void()> work);

    boost::asio::thread_pool& pool() { return pool_; }

private:
    GlobalQueue();

    boost::asio::thread_pool pool_;
};

}  // namespace platform::dispatch
