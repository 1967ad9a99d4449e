/*
 * Runs the shared main queue's loop on a dedicated thread, waits until it reports running, and on
 * destruction drains queued work before stopping and joining it.
 */
#include "tests/support/MainLoopThread.h"

#include <chrono>

#include "platform/dispatch/MainQueue.h"

namespace tavio::test {

using platform::dispatch::MainQueue;

MainLoopThread::MainLoopThread() {
    thread_ = std::thread([] { MainQueue::shared().run(); });
    while (!MainQueue::shared().isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MainLoopThread::~MainLoopThread() {
    drain();
    MainQueue::shared().stop();
    thread_.join();
}

void MainLoopThread::drain() {
    MainQueue::shared().sync([] {});
}

}  // namespace tavio::test
