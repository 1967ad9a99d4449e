/*
 * Checks that ApplicationProcess owns the process-wide objects. While it lives, the shared() of
 * MainQueue, GlobalQueue, BridgeServer and Application each return an instance stored inside the
 * process object. When it ends, they end in reverse order even with work still pending. EndWitness
 * records in its destructor which recorded instances shared() still returns, so the order and
 * content of the ends lines show what had already gone. The second test checks that Owned refuses
 * a second live GlobalQueue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Classes/ApplicationProcess.h"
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

// Notes, when it ends, which of the process's objects are still the shared ones.
class EndWitness {
public:
    // The pointers are only compared with shared(), never dereferenced, so they can outlive their
    // objects.
    struct Owners {
        MainQueue* mainQueue;
        GlobalQueue* globalQueue;
        BridgeServer* server;
        Application* application;
    };

    EndWitness(std::string name, Owners owners, std::vector<std::string>& ends)
        : name_(std::move(name)), owners_(owners), ends_(ends) {}
    // An owner that has already ended no longer matches shared(), so it drops out of the list.
    ~EndWitness() {
        std::string shared;
        if (&MainQueue::shared() == owners_.mainQueue) shared += " main-queue";
        if (&GlobalQueue::shared() == owners_.globalQueue) shared += " global-queue";
        if (&BridgeServer::shared() == owners_.server) shared += " bridge-server";
        if (&Application::shared() == owners_.application) shared += " application";
        ends_.push_back(name_ + " ends; still shared:" + shared);
    }
    EndWitness(const EndWitness&) = delete;
    EndWitness& operator=(const EndWitness&) = delete;

private:
    std::string name_;
    Owners owners_;
    std::vector<std::string>& ends_;
};

// Held by the application object, so it ends with it.
class WitnessDelegate : public platform::uikit::ApplicationDelegate {
public:
    // The application holds the delegate, so this witness records the moment the application ends.
    WitnessDelegate(EndWitness::Owners owners, std::vector<std::string>& ends) : witness_("application", owners, ends) {}

private:
    EndWitness witness_;
};

// As main() holds them in the application's process: made in order, each the shared() one while
// it lives, ended in reverse with a page server listening, timers pending on the loop and work
// queued on both queues.
TEST(ProcessOwnershipTest, OwnedObjectsAreTheSharedOnesAndEndInReverseOrder) {
    std::vector<std::string> ends;
    std::atomic<int> backgroundUnits{0};
    EndWitness::Owners owners{};
    {
        ApplicationProcess process;
        auto& mainQueue = MainQueue::shared();
        auto& globalQueue = GlobalQueue::shared();
        auto& server = BridgeServer::shared();
        auto& application = Application::shared();
        owners = {&mainQueue, &globalQueue, &server, &application};
        // Each address must lie within the process object's own bytes, from &process up to
        // &process + 1. That shows the four objects are its members.
        for (const void* instance : {static_cast<const void*>(&mainQueue), static_cast<const void*>(&globalQueue),
                                     static_cast<const void*>(&server), static_cast<const void*>(&application)}) {
            EXPECT_TRUE(instance >= static_cast<const void*>(&process) &&
                        instance < static_cast<const void*>(&process + 1))
                << "the process's own, not one made on first use";
        }

        EXPECT_FALSE(process.startServing(0).empty());
        LocalNotification later;
        later.alertBody = "later";
        // An hour ahead keeps the notification pending when the process ends.
        later.fireDate = std::chrono::system_clock::now() + std::chrono::hours(1);
        application.scheduleLocalNotification(later);
        application.setKeepAliveTimeout(600, [] {});
        application.setDelegate(std::make_shared<WitnessDelegate>(owners, ends));

        // The main queue runs on its own thread, and each sync below blocks until that loop has
        // run the block.
        std::thread loop([&] { mainQueue.run(); });
        for (int i = 0; i < 50; ++i) {
            globalQueue.async([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++backgroundUnits;
            });
        }
        mainQueue.sync([&] { server.stopTakingCommands(); });
        // drainAndJoin runs all 50 queued units before its threads end, and the count then shows
        // that none were dropped.
        globalQueue.drainAndJoin();
        EXPECT_EQ(backgroundUnits.load(), 50) << "every queued unit ran before the threads ended";
        mainQueue.sync([&] { server.stop(); });
        // The loop thread is stopped and joined here, so the teardown that follows runs on this
        // thread only.
        mainQueue.stop();
        loop.join();
        // Never run: it ends with the main queue.
        mainQueue.async([witness = std::make_shared<EndWitness>("main-queue", owners, ends)] {});
        EXPECT_TRUE(ends.empty());
    }
    // The application ends first, while the other three are still shared. By the time the main
    // queue drops its work, none of the four is shared any more, so the server and global queue
    // ended before it.
    EXPECT_EQ(ends, (std::vector<std::string>{
                        "application ends; still shared: main-queue global-queue bridge-server",
                        "main-queue ends; still shared:",
                    }));
    EXPECT_NE(&MainQueue::shared(), owners.mainQueue) << "once gone, callers reach a fallback";
}

TEST(ProcessOwnershipTest, ASecondOwnedInstanceIsRefused) {
    Owned<GlobalQueue> first;
    // A second Owned<GlobalQueue> throws while the first lives, and the first stays the shared
    // one.
    EXPECT_THROW(Owned<GlobalQueue>{}, std::logic_error);
    EXPECT_EQ(&GlobalQueue::shared(), &*first);
}

}  // namespace
