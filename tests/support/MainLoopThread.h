#pragma once

#include <thread>

namespace tavio::test {

// Runs the process's main run loop on a thread of its own for the lifetime of the object,
// so that code which posts to the main queue, or waits for it, works inside a test.
class MainLoopThread {
public:
    MainLoopThread();
    ~MainLoopThread();
    MainLoopThread(const MainLoopThread&) = delete;
    MainLoopThread& operator=(const MainLoopThread&) = delete;

    // Waits until everything queued on the main queue before this call has run.
    void drain();

private:
    std::thread thread_;
};

}  // namespace tavio::test
