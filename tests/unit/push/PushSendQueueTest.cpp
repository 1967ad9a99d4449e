#include <utility>  // before Asio in C++20

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/PushSendQueue.h"
#include "mqtt/InvocationComplete.h"
#include "mqtt/LibraryCallbacks.h"
#include "mqtt/PendingRequests.h"
#include "mqtt/MqttMessage.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

std::shared_ptr<MqttMessage> textMessage(const std::string& text) {
    return MqttMessage::initWithMqttMessage("t", text.data(), static_cast<std::int32_t>(text.size()), 0, false, false);
}

// Runs body as the library runs an answer: on its thread, inside one of its callbacks.
void runAsLibraryAnswer(std::function<void()> body) {
    class Answer : public InvocationComplete {
    public:
        explicit Answer(std::function<void()> body) : body_(std::move(body)) {}
        void onSuccess(const InvocationContext&) override { body_(); }

    private:
        std::function<void()> body_;
    };
    static int handle;
    void* key = PendingRequests::shared().add(&handle, RequestRecord{std::make_shared<Answer>(std::move(body)), {}});
    LibraryCallbacks::onSuccess(key, nullptr);
}

class PushSendQueueTest : public ::testing::Test {
protected:
    // The drain may still be finishing its loop when a test's last check passes.
    void TearDown() override {
        release();
        pool_.join();
        queue_.reset();
    }

    PushSendQueue& makeQueue(std::size_t capacity) {
        return queue_.emplace(pool_.get_executor(),
                              [this](const std::shared_ptr<MqttMessage>& m, const auto&) { record(m->payloadCString()); }, capacity);
    }

    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
    }

    std::vector<std::string> done() {
        std::lock_guard lock(mutex_);
        return done_;
    }

    // Sends record their payload; while held_ is set they wait, as a slow connection would.
    void record(const std::string& text) {
        entered_ = true;
        ++sent_;
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (!held_) {
                    done_.push_back(text);
                    return;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    boost::asio::thread_pool pool_{4};
    std::mutex mutex_;
    bool held_ = false;
    std::atomic<bool> entered_{false};
    std::atomic<std::size_t> sent_{0};  // sends begun
    std::vector<std::string> done_;
    std::optional<PushSendQueue> queue_;  // after the pool: destroyed before it, once the pool is joined
};

TEST_F(PushSendQueueTest, SendsAndOtherWorkRunInTheOrderQueuedFromSeveralThreads) {
    PushSendQueue& queue = makeQueue(8);
    std::vector<std::string> expected;
    for (int i = 0; i < 500; ++i) {
        const std::string text = std::to_string(i);
        expected.push_back(text);
        if (i % 50 == 49) {
            queue.pushWork([this, text] { record(text); });  // a disconnect never overtakes a send
        } else {
            queue.pushMessage(textMessage(text));
        }
    }
    ASSERT_TRUE(tavio::test::waitUntil([&] { return done().size() == expected.size(); }, 10s));
    EXPECT_EQ(done(), expected);
}

// A burst must hold back its producer (the library's receive thread) instead of growing the heap.
TEST_F(PushSendQueueTest, AProducerWaitsWhileTheQueueIsFullAndGoesOnOnceItDrains) {
    PushSendQueue& queue = makeQueue(4);
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    queue.pushWork([this] { record("taken by the drain"); });
    ASSERT_TRUE(tavio::test::waitUntil([&] { return entered_.load(); }, 10s));  // the drain holds it
    for (int i = 0; i < 4; ++i) queue.pushMessage(textMessage("waiting " + std::to_string(i)));

    auto producer = std::async(std::launch::async, [&] { queue.pushMessage(textMessage("one too many")); });
    EXPECT_EQ(producer.wait_for(300ms), std::future_status::timeout);

    release();
    EXPECT_EQ(producer.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(tavio::test::waitUntil([&] { return done().size() == 6; }, 10s));
    EXPECT_EQ(done().back(), "one too many");
}

// With nothing queued, a send needs no other thread; behind queued work it waits its turn.
TEST_F(PushSendQueueTest, AMessagePushedWhileIdleIsSentAtOnceOnTheCallersThread) {
    PushSendQueue& queue = makeQueue(8);
    queue.pushMessage(textMessage("at once"));
    EXPECT_EQ(done(), std::vector<std::string>{"at once"});

    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    queue.pushWork([this] { record("work"); });
    ASSERT_TRUE(tavio::test::waitUntil([&] { return entered_.load(); }, 10s));
    queue.pushMessage(textMessage("behind the work"));
    EXPECT_EQ(done().size(), 1u);
    release();
    ASSERT_TRUE(tavio::test::waitUntil([&] { return done().size() == 3; }, 10s));
    EXPECT_EQ(done(), (std::vector<std::string>{"at once", "work", "behind the work"}));
}

// The library holds its own lock around an answer, and every send needs it. A logout's
// disconnect pushed from such an answer while the queue is full must not wait for room: the
// send that would make room waits for the lock.
TEST_F(PushSendQueueTest, WorkPushedOnTheLibrarysThreadWhileTheQueueIsFullDoesNotWait) {
    // The library's lock, held by the test's library thread; a send waits for it, but not for
    // ever, so that a queue that does wait fails this test rather than hanging it.
    std::mutex lockMutex;
    std::condition_variable lockFreed;
    bool libraryHoldsItsLock = true;
    PushSendQueue& queue = queue_.emplace(
        pool_.get_executor(),
        [&](const std::shared_ptr<MqttMessage>& message, const auto&) {
            entered_ = true;
            {
                std::unique_lock lock(lockMutex);
                lockFreed.wait_for(lock, 20s, [&] { return !libraryHoldsItsLock; });
            }
            record(message->payloadCString());
        },
        2);
    std::promise<void> queueFull;
    auto library = std::async(std::launch::async, [&] {
        queueFull.get_future().wait();
        runAsLibraryAnswer([&] { queue.pushWork([this] { record("disconnect"); }); });
        // While the lock is held, nothing can be sent: a send here means the push waited.
        const std::size_t sentMeanwhile = done().size();
        {
            const std::lock_guard lock(lockMutex);
            libraryHoldsItsLock = false;
        }
        lockFreed.notify_all();
        return sentMeanwhile;
    });
    auto holder = std::async(std::launch::async, [&] { queue.pushMessage(textMessage("first")); });
    ASSERT_TRUE(tavio::test::waitUntil([&] { return entered_.load(); }, 10s));
    queue.pushMessage(textMessage("a"));
    queue.pushMessage(textMessage("b"));
    queueFull.set_value();

    ASSERT_EQ(library.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(library.get(), 0u) << "the library's thread waited for the sends ahead of its work";
    EXPECT_EQ(holder.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(tavio::test::waitUntil([&] { return done().size() == 4; }, 10s));
    EXPECT_EQ(done(), (std::vector<std::string>{"first", "a", "b", "disconnect"}));
}

// Backpressure must neither let the queue grow nor tie the library's thread to the background
// threads: while a send is held and every pool thread is taken, 100k pushes keep at most one
// queue's worth waiting; once the send goes on, the producer sends the backlog itself.
TEST_F(PushSendQueueTest, ABurstStaysWithinTheBoundWhileTheDrainIsHeldAndAllGoesOutOnceItMoves) {
    constexpr std::size_t capacity = 8;
    constexpr std::size_t pushes = 100000;
    PushSendQueue& queue = makeQueue(capacity);
    std::promise<void> poolFreed;
    const std::shared_future<void> poolFree = poolFreed.get_future().share();
    struct FreeOnExit {
        std::promise<void>& freed;
        ~FreeOnExit() { freed.set_value(); }  // else TearDown's join would never end
    } freeOnExit{poolFreed};
    std::atomic<int> poolThreadsTaken{0};
    for (int i = 0; i < 4; ++i) {
        boost::asio::post(pool_, [&, poolFree] {
            ++poolThreadsTaken;
            poolFree.wait();
        });
    }
    ASSERT_TRUE(tavio::test::waitUntil([&] { return poolThreadsTaken == 4; }, 10s));
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    auto first = std::async(std::launch::async, [&] { queue.pushMessage(textMessage("first")); });
    ASSERT_TRUE(tavio::test::waitUntil([&] { return entered_.load(); }, 10s));

    std::atomic<std::size_t> pushed{0};
    std::atomic<std::size_t> mostWaiting{0};
    auto producer = std::async(std::launch::async, [&] {
        for (std::size_t i = 0; i < pushes; ++i) {
            queue.pushMessage(textMessage(std::to_string(i)));
            const std::size_t waiting = ++pushed + 1 - sent_;
            if (waiting > mostWaiting) mostWaiting = waiting;
        }
    });
    // Longer than any wait a producer might once have given up after.
    std::this_thread::sleep_for(2500ms);
    EXPECT_LE(mostWaiting.load(), capacity + 1);
    EXPECT_LE(pushed.load(), capacity + 1);

    release();
    EXPECT_EQ(producer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(tavio::test::waitUntil([&] { return done().size() == pushes + 1; }, 30s)) << done().size();
    EXPECT_LE(mostWaiting.load(), capacity + 1);

    std::vector<std::string> expected{"first"};
    for (std::size_t i = 0; i < pushes; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(done(), expected);
}

}  // namespace
