#include <gtest/gtest.h>

#include <utility>  // before Asio in C++20

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/LostPageMessages.h"
#include "platform/bridge/PageOutbox.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/foundation/ConsoleLog.h"
#include "tests/support/MainLoopThread.h"
#include "tests/unit/bridge/PageSocket.h"

namespace {

using platform::bridge::BridgeServer;
using platform::bridge::LostPageMessages;
using platform::bridge::PageOutbox;
using platform::dispatch::MainQueue;
using platform::dispatch::Owned;
using platform::foundation::ConsoleLog;
using namespace std::chrono_literals;

// What waits beyond the bound goes oldest first, and a page that is gone for good loses the
// rest: each line tells how many, how many bytes, and which messages.
TEST(PageOutboxTest, EveryMessageThePageDoesNotGetIsLoggedWithWhatItWas) {
    boost::asio::io_context context;
    ConsoleLog::Capture capture;
    const std::size_t third = PageOutbox::waitingLimitBytes / 3 + 1;  // three do not fit
    auto outbox = std::make_shared<PageOutbox>("page-1", context.get_executor());
    outbox->send(std::string(third, 'a'), R"(the message on "news" (messageId "big-1"))");
    outbox->send(std::string(third, 'b'), R"(the message on "news" (messageId 2))");
    outbox->send(std::string(third, 'c'), "");
    outbox->send("{}", "a banner");
    outbox->discard();
    const auto size = std::to_string(third);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "Bridge: more than 67108864 bytes wait for the page to confirm them; the oldest are no longer kept for it",
                  "Bridge: dropped 1 message (" + size + " bytes) meant for the page: more than 67108864 bytes " +
                      R"(waited for it: the message on "news" (messageId "big-1"))",
                  "Bridge: lost 3 messages (" + std::to_string(2 * third + 2) + " bytes) meant for a page that is " +
                      R"(gone: the message on "news" (messageId 2), a banner, 1 more)",
              }));
}

TEST(PageOutboxTest, TheSameSubjectIsCountedOnceAndThoseBeyondTheNamedOnesAreCounted) {
    LostPageMessages lost;
    EXPECT_TRUE(lost.empty());
    lost.add(10, "a banner");
    lost.add(20, "a banner");
    lost.add(5, "");
    for (std::size_t n = 1; n < LostPageMessages::kNamedSubjects; ++n) lost.add(1, "result " + std::to_string(n));
    lost.add(1, "one too many");
    std::string named = "a banner (2 times)";
    for (std::size_t n = 1; n < LostPageMessages::kNamedSubjects; ++n) named += ", result " + std::to_string(n);
    const auto count = std::to_string(LostPageMessages::kNamedSubjects + 3);
    const auto bytes = std::to_string(35 + LostPageMessages::kNamedSubjects);
    EXPECT_EQ(lost.line("dropped", "for a reason"),
              "Bridge: dropped " + count + " messages (" + bytes + " bytes) for a reason: " + named + ", 2 more");
}

// Before any page has connected there is no page load to keep a result for.
TEST(PageOutboxTest, AResultSentBeforeAnyPageIsLoggedAsLost) {
    Owned<MainQueue> mainQueue;
    Owned<BridgeServer> server;
    server->start(0);
    ConsoleLog::Capture capture;
    server->setAppName("quiet");  // the state goes to every page as it connects: nothing lost
    server->sendToPage("{\"type\":\"result\"}", R"(a result for "cb-1")");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   R"(Bridge: lost 1 message (17 bytes) meant for the page: no page is there to come )"
                                   R"(back for it: a result for "cb-1")"});
}

// The page goes while a message is being written to it: the message is lost only when its
// write fails. A short one is already with the kernel and reaches the page; a long one that
// the page does not read is cut short. When the run loop ends before the write does, nobody
// learns how it ended: the message counts as lost.
TEST(PageOutboxTest, TheMessageBeingWrittenWhenThePageGoesIsLostOnlyIfItsWriteFails) {
    struct Case {
        std::size_t bytes;
        bool pageReads;
        bool loopRunsOn;
    };
    for (const auto& [bytes, pageReads, loopRunsOn] :
         {Case{17, true, true}, Case{32 * 1024 * 1024, false, true}, Case{32 * 1024 * 1024, false, false}}) {
        SCOPED_TRACE(std::to_string(bytes) + (loopRunsOn ? "" : ", the run loop ended"));
        ConsoleLog::Capture capture;
        const std::string message = "\"" + std::string(bytes - 2, 'm') + "\"";
        const std::string lost = "Bridge: lost 1 message (" + std::to_string(bytes) +
                                 " bytes) meant for a page that is gone: the message m";
        const auto sendThenStop = [&message] {  // the main thread
            BridgeServer::shared().sendToPage(message, "the message m");
            BridgeServer::shared().stop();
        };
        {
            Owned<MainQueue> mainQueue;
            Owned<BridgeServer> server;
            const std::string url = server->start(0);
            std::optional<tavio::test::MainLoopThread> loop(std::in_place);
            tavio::test::PageSocket page(url, "page-1");
            page.read();  // the state: the page is connected
            // and the state's write has ended, so the message goes out at once
            loop->drain();
            loop->drain();
            if (!loopRunsOn) {
                loop.reset();
                sendThenStop();  // the write's end is left queued
            } else {
                MainQueue::shared().async(sendThenStop);
            }
            if (pageReads) {
                EXPECT_EQ(page.read().text.size(), bytes);
                loop->drain();
                loop->drain();
                EXPECT_FALSE(capture.contains(lost));
            } else if (loopRunsOn) {
                EXPECT_TRUE(capture.waitFor(lost, 10s));
            }
        }
        // The main queue is gone, and the write's end with it.
        if (!loopRunsOn) EXPECT_TRUE(capture.contains(lost));
    }
}

}  // namespace
