#pragma once

#include <utility>  // before Asio in C++20

#include <atomic>
#include <functional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace platform::dispatch {

// The main run loop. Whichever thread calls run() is the main thread until run() returns:
// main() in the application, a dedicated thread in tests. Plug-in actions, the bridge's
// command dispatch, timers and start-up run here, one unit at a time.
class MainQueue {
public:
    // The process's main queue: the one main() owns (see ProcessInstance), else a fallback.
    static MainQueue& shared();

    MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    boost::asio::io_context& context() { return context_; }

    // Queues work to run on the main thread. Never runs it inline.
    void async(std::function<void()> work);

    // Runs work on the main thread and waits for it. Inline when called on the main thread.
    // From elsewhere it waits for the loop to run it; once the loop has been stopped (the
    // application is ending) it gives up instead of waiting for ever.
    void sync(std::function<void()> work);

    // Runs the loop on the calling thread until stop(). May be called again after stop().
    void run();
    void stop();

    bool isMainThread() const;
    bool isRunning() const { return running_.load(); }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepAlive_;
    std::atomic<std::thread::id> mainThread_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace platform::dispatch
