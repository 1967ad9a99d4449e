#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace platform::dispatch {

// A set of threads that grows while every one is taken: a unit queued then gets a new thread at
// once, up to a limit, rather than waiting behind units that wait. Threads beyond the base set
// end once they have been idle for a while. Units may run at the same time and in any order;
// callers that need an order build it themselves.
class ElasticThreadPool {
public:
    using executor_type = boost::asio::io_context::executor_type;

    // name: how the log calls this pool.
    ElasticThreadPool(std::string name, std::size_t baseThreads, std::size_t threadLimit,
                      std::chrono::milliseconds idleThreadLifetime);
    // Units still queued are dropped; running ones are waited for.
    ~ElasticThreadPool();
    ElasticThreadPool(const ElasticThreadPool&) = delete;
    ElasticThreadPool& operator=(const ElasticThreadPool&) = delete;

    void async(std::function<void()> work);

    // For timers and short hand-offs: their handlers run on these threads but are not counted as
    // taking one, so they do not make the set grow. Work that may wait goes through async().
    executor_type executor() { return context_.get_executor(); }

    // Waits until every queued unit has run, units that they queue included, then ends the
    // threads. Units queued afterwards never run; they are dropped with the pool.
    void drainAndJoin();

    std::size_t threadCount() const;

private:
    // self: the worker's own record in workers_, while it is there.
    void workOnWorkerThread(const std::thread& self);
    void runCountedOnWorkerThread(const std::function<void()>& work);
    // Called with mutex_ held: keeps one thread free beyond the units waiting to start.
    void addThreadsWhileShort();
    // mutex_ held. False when the system refused a thread: logged, and the pool goes on with the
    // threads it has.
    bool startThread();
    // mutex_ held, on the worker's own thread as it ends idle: nobody would join it, maybe not
    // before the process ends, so it detaches and drops its record; unless its record was taken
    // to be joined.
    void letGoOfOwnRecord(const std::thread& self);
    std::list<std::thread> takeAllWorkers();  // mutex_ held

    const std::string name_;
    const std::size_t baseThreads_;
    const std::size_t threadLimit_;
    const std::chrono::milliseconds idleThreadLifetime_;

    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<executor_type>> keepRunning_;

    mutable std::mutex mutex_;
    std::list<std::thread> workers_;  // guarded by mutex_: each one started
    std::size_t liveThreads_ = 0;  // guarded by mutex_: workers not ended
    std::size_t queuedUnits_ = 0;  // guarded by mutex_: async() units not yet started
    std::size_t runningUnits_ = 0; // guarded by mutex_: async() units running
    bool joining_ = false;         // guarded by mutex_: no thread is added any more
    bool startsFailing_ = false;   // guarded by mutex_: the last start was refused (logged once)
};

}  // namespace platform::dispatch
