// Logins held back by logouts still closing their connection, on a real thread pool.
#include <utility>  // before Asio in C++20

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/PendingLogouts.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using tavio::test::waitUntil;

class PendingLogoutsTest : public ::testing::Test {
protected:
    ~PendingLogoutsTest() override { pool_.join(); }

    std::function<void()> countingStart() {
        return [this] { ++starts_; };
    }

    boost::asio::thread_pool pool_{2};
    PendingLogouts logouts_{pool_.get_executor()};
    std::atomic<int> starts_{0};
};

TEST_F(PendingLogoutsTest, WithoutALogoutTheCallerStartsAtOnce) {
    EXPECT_FALSE(logouts_.deferWhilePending(countingStart(), 10s));
    logouts_.begin(nullptr)->finish();
    EXPECT_FALSE(logouts_.deferWhilePending(countingStart(), 10s));
    EXPECT_EQ(starts_, 0);
}

// A logout lets go when it is finished or released, whichever comes first; the start waits for
// the last one and runs once.
TEST_F(PendingLogoutsTest, AStartWaitsForEveryPendingLogoutAndRunsOnce) {
    auto finished = logouts_.begin(nullptr);
    auto released = logouts_.begin(nullptr);
    ASSERT_TRUE(logouts_.deferWhilePending(countingStart(), 10s));

    finished->finish();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(starts_, 0);

    released.reset();
    EXPECT_TRUE(waitUntil([&] { return starts_ == 1; }));
    finished.reset();  // already finished: nothing more
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(starts_, 1);
}

TEST_F(PendingLogoutsTest, ALogoutThatNeverEndsHoldsAStartBackOnlyUntilTheLongestWait) {
    auto stuck = logouts_.begin(nullptr);
    constexpr auto longestWait = 300ms;
    std::atomic<std::chrono::steady_clock::time_point> startedAt{};
    const auto deferredAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(logouts_.deferWhilePending(
        [&] {
            startedAt = std::chrono::steady_clock::now();
            ++starts_;
        },
        longestWait));
    EXPECT_TRUE(waitUntil([&] { return starts_ == 1; }));
    EXPECT_GE(startedAt.load() - deferredAt, longestWait) << "held back for the whole wait";

    stuck->finish();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(starts_, 1);
}

}  // namespace
