/*
 * Runs the main loop on whichever thread calls run(), which records that thread so that sync()
 * runs inline there and posts from anywhere else; stop() ends the loop and releases waiting sync()
 * callers.
 */
#include "platform/dispatch/MainQueue.h"

#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/post.hpp>

#include "platform/dispatch/ProcessInstance.h"
#include "platform/dispatch/QueuedWork.h"

namespace platform::dispatch {

MainQueue& MainQueue::shared() { return ProcessInstance<MainQueue>::get(); }

MainQueue::MainQueue() : keepAlive_(boost::asio::make_work_guard(context_)) {}

void MainQueue::async(std::function<void()> work) {
    boost::asio::post(context_, [work = std::move(work)] { runQueuedWork("main queue", work); });
}

void MainQueue::sync(std::function<void()> work) {
    if (isMainThread()) {
        runQueuedWork("main queue", work);
        return;
    }
    // Shared, so that a unit still queued when the caller gives up finds it alive.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    boost::asio::post(context_, [work = std::move(work), done] {
        runQueuedWork("main queue", work);
        done->set_value();
    });
    // Polls every 50 ms so that a stop() made while waiting is seen; the unit stays queued and may
    // run if run() is called again.
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stopped_.load()) return;
    }
}

void MainQueue::run() {
    mainThread_ = std::this_thread::get_id();
    stopped_ = false;
    running_ = true;
    // A stopped io_context runs nothing until it is restarted, so a second run() after stop()
    // needs this.
    context_.restart();
    context_.run();
    running_ = false;
    mainThread_ = std::thread::id{};
}

void MainQueue::stop() {
    stopped_ = true;
    context_.stop();
}

bool MainQueue::isMainThread() const { return mainThread_.load() == std::this_thread::get_id(); }

}  // namespace platform::dispatch
