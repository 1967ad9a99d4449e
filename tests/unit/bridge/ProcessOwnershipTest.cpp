#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/bridge/BridgeServer.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/uikit/Application.h"
#include "tests/support/WaitUntil.h"

namespace {

using platform::bridge::BridgeServer;
using platform::dispatch::GlobalQueue;
using platform::dispatch::MainQueue;
using platform::dispatch::Owned;
using platform::uikit::Application;
using platform::uikit::LocalNotification;

// As main() holds them: made in order, each the shared() one while it lives, ended in reverse
// with a page server listening, timers pending on the loop and work queued on both queues.
TEST(ProcessOwnershipTest, OwnedObjectsAreTheSharedOnesAndEndInReverseOrder) {
    MainQueue* ownedQueue = nullptr;
    std::atomic<int> backgroundUnits{0};
    {
        Owned<MainQueue> mainQueue;
        Owned<GlobalQueue> globalQueue;
        Owned<BridgeServer> server;
        Owned<Application> application;
        ownedQueue = &*mainQueue;
        EXPECT_EQ(&MainQueue::shared(), &*mainQueue);
        EXPECT_EQ(&GlobalQueue::shared(), &*globalQueue);
        EXPECT_EQ(&BridgeServer::shared(), &*server);
        EXPECT_EQ(&Application::shared(), &*application);

        EXPECT_FALSE(server->start(0).empty());
        LocalNotification later;
        later.alertBody = "later";
        later.fireDate = std::chrono::system_clock::now() + std::chrono::hours(1);
        application->scheduleLocalNotification(later);
        application->setKeepAliveTimeout(600, [] {});

        std::thread loop([&] { mainQueue->run(); });
        for (int i = 0; i < 50; ++i) {
            globalQueue->async([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++backgroundUnits;
            });
        }
        mainQueue->sync([&] { server->stopTakingCommands(); });
        globalQueue->drainAndJoin();
        EXPECT_EQ(backgroundUnits.load(), 50) << "every queued unit ran before the threads ended";
        mainQueue->sync([&] { server->stop(); });
        mainQueue->stop();
        loop.join();
    }
    EXPECT_NE(&MainQueue::shared(), ownedQueue) << "once gone, callers reach a fallback";
}

TEST(ProcessOwnershipTest, ASecondOwnedInstanceIsRefused) {
    Owned<GlobalQueue> first;
    EXPECT_THROW(Owned<GlobalQueue>{}, std::logic_error);
    EXPECT_EQ(&GlobalQueue::shared(), &*first);
}

}  // namespace
