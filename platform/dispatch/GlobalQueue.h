#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace platform::dispatch {

// The global default-priority queue: one process-wide set of threads. Units may run at the same
// time and in any order; callers that need an order build it themselves.
//
// Units may block (a download waits on the network), so the set grows while every thread is
// taken: a unit queued then gets a new thread at once, up to a limit, rather than waiting behind
// the blocked ones. Threads beyond the base set end once they have been idle for a while.
class GlobalQueue {
public:
    using executor_type = boost::asio::io_context::executor_type;

    static constexpr std::size_t kThreadLimit = 64;
    static constexpr std::chrono::seconds kIdleThreadLifetime{5};

    // The process's global queue: the one main() owns (see ProcessInstance), else a fallback.
    static GlobalQueue& shared();

    GlobalQueue();
    GlobalQueue(std::size_t baseThreads, std::size_t threadLimit, std::chrono::milliseconds idleThreadLifetime);
    // Units still queued are dropped; running ones are waited for.
    ~GlobalQueue();
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    void async(std::function<void()> work);

    // For timers and short hand-offs that never block: their handlers run on these threads but
    // are not counted as taking one, so they do not make the set grow. Blocking work goes
    // through async().
    executor_type executor() { return context_.get_executor(); }

    // Waits until every queued unit has run, units that they queue included, then ends the
    // threads. Units queued afterwards never run; they are dropped with the queue.
    void drainAndJoin();

    std::size_t threadCount() const;

private:
    struct Worker {
        std::thread thread;
        bool ended = false;  // guarded by mutex_; the worker's last touch of this object
    };

    void workOnWorkerThread(Worker& self);
    void runCountedOnWorkerThread(const std::function<void()>& work);
    // Called with mutex_ held: keeps one thread free beyond the units waiting to start.
    void addThreadsWhileShort();
    void startThread();
    std::list<Worker> takeEndedWorkers();  // mutex_ held
    std::list<Worker> takeAllWorkers();    // mutex_ held

    const std::size_t baseThreads_;
    const std::size_t threadLimit_;
    const std::chrono::milliseconds idleThreadLifetime_;

    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<executor_type>> keepRunning_;

    mutable std::mutex mutex_;
    std::list<Worker> workers_;   // guarded by mutex_
    std::size_t liveThreads_ = 0;  // guarded by mutex_: workers not ended
    std::size_t queuedUnits_ = 0;  // guarded by mutex_: async() units not yet started
    std::size_t runningUnits_ = 0; // guarded by mutex_: async() units running
    bool joining_ = false;         // guarded by mutex_: no thread is added any more
};

}  // namespace platform::dispatch
