// The global queue on its real threads: units that block do not hold back later ones.
#include <utility>  // before Asio in C++20

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "platform/dispatch/GlobalQueue.h"
#include "platform/foundation/ConsoleLog.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using platform::dispatch::GlobalQueue;
using tavio::test::waitUntil;

// Units that block until the test opens the gate, as a transfer waits on the network.
class Gate {
public:
    // The entry is counted before the lock is taken, so entered() reports units that have started
    // even while they wait; the predicate form of wait copes with spurious wakeups and with an
    // open that came first.
    void blockUntilOpen() {
        ++entered_;
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }
    // The flag changes under the mutex, so a waiter between checking it and sleeping cannot miss
    // the change; notify_all wakes every blocked unit at once.
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    int entered() const { return entered_.load(); }

private:
    std::atomic<int> entered_{0};
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// While it lives, the system refuses every new thread: no address space fits its stack.
class RefusedThreads {
public:
    RefusedThreads() {
        // The process-wide default thread attributes are saved first so that the destructor can
        // put them back; threads started without explicit attributes take these defaults.
        pthread_getattr_default_np(&previous_);
        pthread_attr_t unfit;
        pthread_attr_init(&unfit);
        // 1 << 48 bytes is 256 TiB of stack per thread.
        pthread_attr_setstacksize(&unfit, std::size_t{1} << 48);
        pthread_setattr_default_np(&unfit);
        pthread_attr_destroy(&unfit);
    }
    ~RefusedThreads() {
        pthread_setattr_default_np(&previous_);
        pthread_attr_destroy(&previous_);
    }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

private:
    pthread_attr_t previous_;
};

TEST(GlobalQueueTest, AThreadTheSystemRefusesIsLoggedAndTheQueueGoesOnWithTheThreadsItHas) {
    // As in the growth test below, the first two arguments bound the thread count; with three
    // units blocked behind one thread the queue tries to add threads, which the refused defaults
    // make fail.
    GlobalQueue queue(1, 4, 100ms);
    const platform::foundation::ConsoleLog::Capture log;
    Gate gate;
    std::atomic<int> finished{0};
    {
        const RefusedThreads refused;
        for (int i = 0; i < 3; ++i) {
            queue.async([&] {
                gate.blockUntilOpen();
                ++finished;
            });
        }
    }
    // Only the thread that existed before remains, and the units that could not get their own
    // thread wait behind the blocked one until the gate opens.
    EXPECT_EQ(queue.threadCount(), 1u);
    const auto lines = log.lines();
    const auto refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("global queue: could not start a thread") != std::string::npos;
    });
    EXPECT_EQ(refusals, 1) << "logged once, not once per unit";

    gate.open();
    EXPECT_TRUE(waitUntil([&] { return finished == 3; }, 10s));
    queue.drainAndJoin();
    EXPECT_EQ(queue.threadCount(), 0u);
}

TEST(GlobalQueueTest, UnitsQueuedWhileEveryThreadBlocksStillStart) {
    GlobalQueue queue;
    Gate gate;
    // There are more units than hardware threads (at least 4 + 4 = 8), so all of them block at
    // once, and the wait below passes only if every one of them was given a thread to start on.
    const int blocking = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 4;
    for (int i = 0; i < blocking; ++i) queue.async([&] { gate.blockUntilOpen(); });
    EXPECT_TRUE(waitUntil([&] { return gate.entered() == blocking; }, 10s)) << gate.entered() << " started";

    // A timer on the queue's executor fires too, though no thread was added for it.
    std::atomic<bool> fired{false};
    boost::asio::steady_timer timer(queue.executor(), 1ms);
    timer.async_wait([&](const boost::system::error_code&) { fired = true; });
    EXPECT_TRUE(waitUntil([&] { return fired.load(); }, 10s));

    gate.open();
    queue.drainAndJoin();
}

TEST(GlobalQueueTest, GrowsNoFurtherThanItsLimitAndShrinksBackWhenIdle) {
    GlobalQueue queue(2, 4, 100ms);
    EXPECT_EQ(queue.threadCount(), 2u);
    Gate gate;
    std::atomic<int> finished{0};
    for (int i = 0; i < 6; ++i) {
        queue.async([&] {
            gate.blockUntilOpen();
            ++finished;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return gate.entered() == 4; }, 10s));
    // The pause would give a fifth thread time to start if the limit of four were not kept.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(gate.entered(), 4);
    EXPECT_EQ(queue.threadCount(), 4u);

    gate.open();
    EXPECT_TRUE(waitUntil([&] { return finished == 6; }, 10s));
    // Once the burst is over, the threads above the starting two must exit within the wait,
    // bringing the count back to 2.
    EXPECT_TRUE(waitUntil([&] { return queue.threadCount() == 2; }, 10s)) << queue.threadCount() << " threads";
    queue.drainAndJoin();
    EXPECT_EQ(queue.threadCount(), 0u);
}

// Shutdown: whatever was queued runs, units that those queue included, even on new threads.
TEST(GlobalQueueTest, DrainAndJoinRunsEveryQueuedUnitAndWhatTheyQueue) {
    GlobalQueue queue(1, 8, 100ms);
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
        queue.async([&] {
            std::this_thread::sleep_for(5ms);
            // Each unit queues another, so drainAndJoin must keep going until these second-level
            // units finish too: 20 + 20 = 40 increments.
            queue.async([&] { ++ran; });
            ++ran;
        });
    }
    queue.drainAndJoin();
    EXPECT_EQ(ran.load(), 40);
    EXPECT_EQ(queue.threadCount(), 0u);
}

}  // namespace
