#include <gtest/gtest.h>

#include <utility>  // before Asio in C++20

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/LostPageMessages.h"
#include "platform/bridge/PageOutbox.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/foundation/ConsoleLog.h"

namespace {

using platform::bridge::BridgeServer;
using platform::bridge::LostPageMessages;
using platform::bridge::PageOutbox;
using platform::dispatch::MainQueue;
using platform::dispatch::Owned;
using platform::foundation::ConsoleLog;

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
                  "Bridge: more than 67108864 bytes wait for the page: dropping the oldest messages",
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

}  // namespace
