/*
 * Runs the main queue from other threads: sync called away from the main loop runs its block on
 * the main thread and returns once it is done, and after the loop has ended sync returns instead
 * of waiting forever.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "tests/support/MainLoopThread.h"

using platform::dispatch::MainQueue;

TEST(MainQueue, SyncFromAnotherThreadRunsOnTheMainThreadAndWaits) {
    tavio::test::MainLoopThread loop;
    std::atomic<bool> ranOnMain{false};
    std::thread([&] { MainQueue::shared().sync([&] { ranOnMain = MainQueue::shared().isMainThread(); }); }).join();
    EXPECT_TRUE(ranOnMain);
}

// Background work that hands its answer to the main thread must not hang the exit.
TEST(MainQueue, SyncGivesUpOnceTheLoopHasStopped) {
    { tavio::test::MainLoopThread loop; }
    // The five-second wait on std::async keeps a hang from stalling the test; only readiness is
    // checked.
    auto returned = std::async(std::launch::async, [] { MainQueue::shared().sync([] {}); });
    EXPECT_EQ(returned.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}
