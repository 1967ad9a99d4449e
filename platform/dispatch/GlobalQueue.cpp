#include "platform/dispatch/GlobalQueue.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "platform/dispatch/ProcessInstance.h"
#include "platform/dispatch/QueuedWork.h"

namespace platform::dispatch {

namespace {
std::size_t baseSize() { return std::max(4u, std::thread::hardware_concurrency()); }
}  // namespace

GlobalQueue& GlobalQueue::shared() { return ProcessInstance<GlobalQueue>::get(); }

GlobalQueue::GlobalQueue() : GlobalQueue(baseSize(), kThreadLimit, kIdleThreadLifetime) {}

GlobalQueue::GlobalQueue(std::size_t baseThreads, std::size_t threadLimit,
                         std::chrono::milliseconds idleThreadLifetime)
    : baseThreads_(std::max<std::size_t>(1, baseThreads)),
      threadLimit_(std::max(baseThreads_, threadLimit)),
      idleThreadLifetime_(idleThreadLifetime),
      keepRunning_(context_.get_executor()) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < baseThreads_; ++i) startThread();
}

GlobalQueue::~GlobalQueue() {
    context_.stop();
    std::list<Worker> workers;
    {
        const std::lock_guard lock(mutex_);
        joining_ = true;
        workers = takeAllWorkers();
    }
    for (auto& worker : workers) worker.thread.join();
}

void GlobalQueue::async(std::function<void()> work) {
    std::list<Worker> ended;
    {
        const std::lock_guard lock(mutex_);
        ++queuedUnits_;
        addThreadsWhileShort();
        ended = takeEndedWorkers();
    }
    boost::asio::post(context_, [this, work = std::move(work)] { runCountedOnWorkerThread(work); });
    for (auto& worker : ended) worker.thread.join();
}

void GlobalQueue::runCountedOnWorkerThread(const std::function<void()>& work) {
    {
        const std::lock_guard lock(mutex_);
        --queuedUnits_;
        ++runningUnits_;
    }
    runQueuedWork("global queue", work);
    const std::lock_guard lock(mutex_);
    --runningUnits_;
}

void GlobalQueue::addThreadsWhileShort() {
    if (joining_) return;
    // Threads neither running a unit nor claimed by a queued one: one is kept for the next unit
    // and for timer handlers, so that nothing waits behind work that blocks.
    while (liveThreads_ < threadLimit_ && liveThreads_ < runningUnits_ + queuedUnits_ + 1) startThread();
}

void GlobalQueue::startThread() {
    Worker& worker = workers_.emplace_back();
    ++liveThreads_;
    worker.thread = std::thread([this, &worker] { workOnWorkerThread(worker); });
}

void GlobalQueue::workOnWorkerThread(Worker& self) {
    for (;;) {
        if (context_.run_one_for(idleThreadLifetime_) > 0) continue;
        const std::lock_guard lock(mutex_);
        const bool drained = context_.stopped();
        const bool spare = liveThreads_ > baseThreads_ && liveThreads_ > runningUnits_ + queuedUnits_ + 1;
        if (drained || spare) {
            --liveThreads_;
            self.ended = true;
            return;
        }
    }
}

std::list<GlobalQueue::Worker> GlobalQueue::takeEndedWorkers() {
    std::list<Worker> ended;
    for (auto it = workers_.begin(); it != workers_.end();) {
        const auto next = std::next(it);
        if (it->ended) ended.splice(ended.end(), workers_, it);
        it = next;
    }
    return ended;
}

std::list<GlobalQueue::Worker> GlobalQueue::takeAllWorkers() { return std::move(workers_); }

// Without the guard, the context runs out of work once every unit (and every unit that they
// queue) has run; then each thread's wait returns and the thread ends.
void GlobalQueue::drainAndJoin() {
    keepRunning_.reset();
    for (;;) {
        std::list<Worker> workers;
        {
            const std::lock_guard lock(mutex_);
            workers = takeAllWorkers();
            workers_.clear();
            if (workers.empty()) {
                joining_ = true;
                return;
            }
        }
        for (auto& worker : workers) worker.thread.join();
    }
}

std::size_t GlobalQueue::threadCount() const {
    const std::lock_guard lock(mutex_);
    return liveThreads_;
}

}  // namespace platform::dispatch
