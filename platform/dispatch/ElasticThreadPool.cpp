#include "platform/dispatch/ElasticThreadPool.h"

#include <algorithm>
#include <system_error>

#include <boost/asio/post.hpp>

#include "platform/dispatch/QueuedWork.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::dispatch {

ElasticThreadPool::ElasticThreadPool(std::string name, std::size_t baseThreads, std::size_t threadLimit,
                                     std::chrono::milliseconds idleThreadLifetime)
    : name_(std::move(name)),
      baseThreads_(std::max<std::size_t>(1, baseThreads)),
      threadLimit_(std::max(baseThreads_, threadLimit)),
      idleThreadLifetime_(idleThreadLifetime),
      keepRunning_(context_.get_executor()) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < baseThreads_ && startThread(); ++i) {
    }
}

ElasticThreadPool::~ElasticThreadPool() {
    context_.stop();
    std::list<std::thread> workers;
    {
        const std::lock_guard lock(mutex_);
        joining_ = true;
        workers = takeAllWorkers();
    }
    for (auto& worker : workers) worker.join();
}

void ElasticThreadPool::async(std::function<void()> work) {
    {
        const std::lock_guard lock(mutex_);
        ++queuedUnits_;
        addThreadsWhileShort();
    }
    boost::asio::post(context_, [this, work = std::move(work)] { runCountedOnWorkerThread(work); });
}

void ElasticThreadPool::runCountedOnWorkerThread(const std::function<void()>& work) {
    {
        const std::lock_guard lock(mutex_);
        --queuedUnits_;
        ++runningUnits_;
    }
    runQueuedWork(name_.c_str(), work);
    const std::lock_guard lock(mutex_);
    --runningUnits_;
}

void ElasticThreadPool::addThreadsWhileShort() {
    if (joining_) return;
    // Threads neither running a unit nor claimed by a queued one: one is kept for the next unit
    // and for timer handlers, so that nothing waits behind work that waits.
    while (liveThreads_ < threadLimit_ && liveThreads_ < runningUnits_ + queuedUnits_ + 1) {
        if (!startThread()) return;
    }
}

bool ElasticThreadPool::startThread() {
    const auto worker = workers_.emplace(workers_.end());
    try {
        *worker = std::thread([this, &self = *worker] { workOnWorkerThread(self); });
    } catch (const std::system_error& error) {
        workers_.erase(worker);
        if (!std::exchange(startsFailing_, true)) {
            foundation::ConsoleLog::write(name_ + ": could not start a thread (" + error.what() + "); going on with " +
                                          std::to_string(liveThreads_));
        }
        return false;
    }
    startsFailing_ = false;
    ++liveThreads_;
    return true;
}

void ElasticThreadPool::workOnWorkerThread(const std::thread& self) {
    for (;;) {
        if (context_.run_one_for(idleThreadLifetime_) > 0) continue;
        const std::lock_guard lock(mutex_);
        const bool drained = context_.stopped();
        const bool spare = liveThreads_ > baseThreads_ && liveThreads_ > runningUnits_ + queuedUnits_ + 1;
        if (drained || spare) {
            --liveThreads_;
            // A spare lets itself go, during a drain too, unless its record was already taken to
            // be joined; any other thread keeps its record for the drain or the destructor.
            if (spare) letGoOfOwnRecord(self);
            return;
        }
    }
}

void ElasticThreadPool::letGoOfOwnRecord(const std::thread& self) {
    const auto own = std::find_if(workers_.begin(), workers_.end(), [&](const std::thread& w) { return &w == &self; });
    // Taken by drainAndJoin or the destructor, which join it.
    if (own == workers_.end()) return;
    own->detach();
    workers_.erase(own);
}

std::list<std::thread> ElasticThreadPool::takeAllWorkers() { return std::move(workers_); }

// Without the guard, the context runs out of work once every unit (and every unit that they
// queue) has run; then each thread's wait returns and the thread ends. The drain joins only the
// threads whose records it takes: a spare that ends before its record is taken detaches
// itself and is not waited for.
void ElasticThreadPool::drainAndJoin() {
    keepRunning_.reset();
    for (;;) {
        std::list<std::thread> workers;
        {
            const std::lock_guard lock(mutex_);
            workers = takeAllWorkers();
            workers_.clear();
            if (workers.empty()) {
                joining_ = true;
                return;
            }
        }
        for (auto& worker : workers) worker.join();
    }
}

std::size_t ElasticThreadPool::threadCount() const {
    const std::lock_guard lock(mutex_);
    return liveThreads_;
}

}  // namespace platform::dispatch
