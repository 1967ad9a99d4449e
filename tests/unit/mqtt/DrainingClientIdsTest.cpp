// A connect waits only for handles of its own broker URI and client id, and for every one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mqtt/DrainingClientIds.h"

namespace {

bool becomesTrue(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(DrainingClientIds, AConnectWaitsForEveryHandleOfItsUriAndClientIdAndForNoOther) {
    auto& draining = DrainingClientIds::shared();
    const std::string uri = "tcp://127.0.0.1:1";
    draining.begin(uri, "same");
    draining.begin(uri, "same");

    EXPECT_FALSE(draining.deferWhileDraining(uri, "other", [] {}));
    EXPECT_FALSE(draining.deferWhileDraining("tcp://127.0.0.1:2", "same", [] {}));
    // A prefix of the id is another id.
    EXPECT_FALSE(draining.deferWhileDraining(uri, "sam", [] {}));

    std::atomic<bool> started{false};
    ASSERT_TRUE(draining.deferWhileDraining(uri, "same", [&] { started = true; }));
    draining.end(uri, "same");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(started) << "one handle of the id still delivers";

    draining.end(uri, "same");
    EXPECT_TRUE(becomesTrue(started));
    EXPECT_FALSE(draining.deferWhileDraining(uri, "same", [] {}));
}

}  // namespace
