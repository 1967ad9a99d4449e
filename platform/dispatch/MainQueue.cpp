#include "platform/dispatch/MainQueue.h"

#include <future>

#include <boost/asio/post.hpp>

#include "platform/dispatch/QueuedWork.h"

namespace platform::dispatch {

MainQueue& MainQueue::shared() {
    static MainQueue queue;
    return queue;
}

MainQueue::MainQueue() : keepAlive_(boost::asio::make_work_guard(context_)) {}

void MainQueue::async(std::function<void()> work) {
    boost::asio::post(context_, [work = std::move(work)] { runQueuedWork("main queue", work); });
}

void MainQueue::sync(std::function<void()> work) {
    if (isMainThread()) {
        runQueuedWork("main queue", work);
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    boost::asio::post(context_, [&work, &done] {
        runQueuedWork("main queue", work);
        done.set_value();
    });
    finished.wait();
}

void MainQueue::run() {
    mainThread_ = std::this_thread::get_id();
    running_ = true;
    context_.restart();
    context_.run();
    running_ = false;
    mainThread_ = std::thread::id{};
}

void MainQueue::stop() { context_.stop(); }

bool MainQueue::isMainThread() const { return mainThread_.load() == std::this_thread::get_id(); }

}  // namespace platform::dispatch
