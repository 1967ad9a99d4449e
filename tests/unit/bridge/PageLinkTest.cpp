#include <gtest/gtest.h>

#include <utility>  // before Asio in C++20

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgeServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/foundation/ConsoleLog.h"
#include "tests/support/MainLoopThread.h"
#include "tests/unit/bridge/PageSocket.h"

namespace {

using platform::bridge::BridgeCommand;
using platform::bridge::BridgeServer;
using platform::dispatch::MainQueue;
using platform::dispatch::Owned;
using platform::foundation::ConsoleLog;
using tavio::test::PageSocket;
using namespace std::chrono_literals;

constexpr std::size_t MiB = 1024 * 1024;

std::string messageOf(int n, std::size_t bytes) {
    std::string text = R"({"n":)" + std::to_string(n) + R"(,"fill":")";
    text.append(bytes - text.size() - 2, 'x');
    return text + "\"}";
}

std::string command(std::uint64_t seq, const std::string& callbackId) {
    return R"({"type":"exec","seq":)" + std::to_string(seq) + R"(,"callbackId":")" + callbackId +
           R"(","service":"Test","action":"echo","args":[]})";
}

// A bridge server on a main loop of its own, whose commands answer "the answer to <callback>"
// and are counted.
class PageLinkTest : public ::testing::Test {
protected:
    void start(std::chrono::milliseconds idleTimeout = 60s) {
        server_->setPageIdleTimeout(idleTimeout);
        server_->setCommandHandler([this](const BridgeCommand& command) {  // the main thread
            ++commandsRun_;
            const auto callbackId = command.callbackId().value_or("none");
            BridgeServer::shared().sendToPage(R"({"answer":")" + callbackId + "\"}", "the answer to " + callbackId);
        });
        url_ = server_->start(0);
        loop_.emplace();
    }

    // Sends from the main thread, as the plug-ins do, then holds it for hold.
    void sendFromMainThread(std::vector<std::pair<std::string, std::string>> messages,
                            std::chrono::milliseconds hold = 0ms) {
        MainQueue::shared().async([messages = std::move(messages), hold] {
            for (const auto& [text, subject] : messages) BridgeServer::shared().sendToPage(text, subject);
            std::this_thread::sleep_for(hold);
        });
    }

    void waitForCommandsRun(int count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (commandsRun_ < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(commandsRun_, count);
    }

    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : capture_.lines()) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        }
        return found;
    }

    std::optional<std::string> waitForLineStartingWith(const std::string& prefix,
                                                       std::chrono::milliseconds timeout = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto found = linesStartingWith(prefix); !found.empty()) return found.front();
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    Owned<MainQueue> mainQueue_;
    Owned<BridgeServer> server_;
    ConsoleLog::Capture capture_;
    std::atomic<int> commandsRun_{0};
    std::string url_;
    std::optional<tavio::test::MainLoopThread> loop_;
};

const std::string connectionEnded = "Bridge: the page's connection ended";

// The page falls far behind on a slow link (more than 16 MiB for longer than the idle time) and
// the app pings it every 2.5 s, pings that wait behind what the link holds: the page's
// confirmations, its commands and its keep-alives are read all along, so it is neither timed out
// nor cut off, and gets every message once, in order, and the answer to its command.
TEST_F(PageLinkTest, APageThatReadsSlowlyKeepsItsConnectionAndGetsEveryMessageOnceInOrder) {
    start(5s);
    PageSocket page(url_, "slow-page", 0, 64 * 1024);
    EXPECT_EQ(page.read().number, 1u);  // the state
    std::vector<std::pair<std::string, std::string>> messages;
    constexpr int count = 32;
    for (int n = 1; n <= count; ++n) messages.emplace_back(messageOf(n, MiB), "message " + std::to_string(n));
    sendFromMainThread(messages);
    for (int n = 1; n <= count; ++n) {
        const auto message = page.readSlowly(32 * 1024, 10ms, 250ms);
        ASSERT_EQ(message.number, static_cast<std::uint64_t>(n + 1));
        ASSERT_EQ(message.text, messages[n - 1].first);
        page.confirm(message.number);
        if (n == 4) page.send(command(1, "cb-1"));
    }
    const auto answer = page.read();
    EXPECT_EQ(answer.number, count + 2u);
    EXPECT_EQ(answer.text, R"({"answer":"cb-1"})");
    EXPECT_EQ(page.commandsTaken(), 1u);
    EXPECT_TRUE(linesStartingWith(connectionEnded).empty());
    EXPECT_TRUE(linesStartingWith("Bridge: closed").empty());
}

// A link that is lost is logged with what the page had not confirmed; the same page load
// connecting again gets everything after what it had handled, once and in order, and each of
// its commands runs once though it sends them again. A second connection of the same page load
// ends the first.
TEST_F(PageLinkTest, TheSamePageLoadComingBackGetsWhatItHadNotHandledAndRunsEachCommandOnce) {
    start();
    std::optional<PageSocket> first(std::in_place, url_, "page-a");
    EXPECT_EQ(first->read().number, 1u);  // the state
    std::vector<std::pair<std::string, std::string>> messages;
    for (int n = 1; n <= 6; ++n) messages.emplace_back(messageOf(n, 100), "m" + std::to_string(n));
    sendFromMainThread(messages);
    for (std::uint64_t number = 2; number <= 5; ++number) EXPECT_EQ(first->read().number, number);
    first->confirm(3);
    first->send(command(1, "cb-1"));
    first->send(command(2, "cb-2"));
    waitForCommandsRun(2);  // the confirmation came before them
    first->drop();
    // Seen by a read or by a write, whichever comes first.
    const auto ended = waitForLineStartingWith(connectionEnded);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->rfind(connectionEnded + " (it was lost: ", 0) == 0 ||
                ended->rfind(connectionEnded + " (a write to it failed: ", 0) == 0)
        << *ended;
    EXPECT_NE(ended->find("); it had not confirmed 6 messages ("), std::string::npos) << *ended;
    EXPECT_NE(ended->find("bytes): m3, m4, m5, m6, the answer to cb-1, the answer to cb-2"), std::string::npos)
        << *ended;

    PageSocket again(url_, "page-a", 5);
    for (const auto& [number, text] : std::vector<std::pair<std::uint64_t, std::string>>{
             {6, messages[4].first}, {7, messages[5].first}, {8, R"({"answer":"cb-1"})"}, {9, R"({"answer":"cb-2"})"}}) {
        const auto message = again.read();
        EXPECT_EQ(message.number, number);
        EXPECT_EQ(message.text, text);
    }
    EXPECT_EQ(again.read().number, 10u);  // the state, as to every connection
    for (std::uint64_t seq = 1; seq <= 3; ++seq) again.send(command(seq, "cb-" + std::to_string(seq)));
    const auto answer = again.read();
    EXPECT_EQ(answer.number, 11u);
    EXPECT_EQ(answer.text, R"({"answer":"cb-3"})");
    EXPECT_EQ(commandsRun_, 3);
    EXPECT_EQ(again.commandsTaken(), 3u);

    capture_.clear();
    PageSocket third(url_, "page-a", 11);
    EXPECT_EQ(third.read().number, 12u);
    const auto replaced = waitForLineStartingWith(connectionEnded + " (the same page load connected again)");
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->find("; it had not confirmed 6 messages"), std::string::npos) << *replaced;
}

// Pings that get no answer end the connection, and the log says so.
TEST_F(PageLinkTest, APageThatAnswersNoPingIsLoggedAsGone) {
    start(500ms);
    PageSocket page(url_, "silent-page");  // reads nothing, so answers no ping
    const auto ended = waitForLineStartingWith(connectionEnded);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->rfind(connectionEnded + " (it answered no ping within 500 ms); it had not confirmed 1 message (", 0),
              0u)
        << *ended;
}

// While a download holds the run loop, nothing can be written to the page: a page far behind
// that took nothing meanwhile (it had stopped for a moment too) is not cut off for that time
// once the loop comes back.
TEST_F(PageLinkTest, TimeTheRunLoopWasHeldDoesNotCountAsThePagesStall) {
    start();
    PageSocket page(url_, "page-b");
    EXPECT_EQ(page.read().number, 1u);
    std::vector<std::pair<std::string, std::string>> messages;
    for (int n = 1; n <= 40; ++n) messages.emplace_back(messageOf(n, MiB), "message " + std::to_string(n));
    sendFromMainThread(messages);
    for (int n = 1; n <= 2; ++n) ASSERT_EQ(page.read().number, static_cast<std::uint64_t>(n + 1));
    std::this_thread::sleep_for(1s);  // what the socket holds fills up
    sendFromMainThread({}, 12s);
    std::this_thread::sleep_for(12500ms);
    for (int n = 3; n <= 40; ++n) {
        const auto message = page.read();
        ASSERT_EQ(message.number, static_cast<std::uint64_t>(n + 1));
        page.confirm(message.number);
    }
    EXPECT_TRUE(linesStartingWith(connectionEnded).empty());
}

// A message dropped past the bound after it was written may have reached the page: it is
// logged as dropped only once the page, connecting again, tells that it lacked it.
TEST_F(PageLinkTest, AWrittenMessageDroppedPastTheBoundIsLoggedOnlyIfThePageLackedIt) {
    for (const bool pageConfirms : {true, false}) {
        SCOPED_TRACE(pageConfirms ? "the page confirms it" : "the page comes back without it");
        capture_.clear();
        if (!loop_) start();
        const std::string pageId = pageConfirms ? "page-c" : "page-d";
        std::optional<PageSocket> page(std::in_place, url_, pageId);
        const auto first = page->read().number;  // the state
        const std::size_t third = 22 * MiB;   // three do not fit
        std::vector<std::pair<std::string, std::string>> messages;
        for (int n = 1; n <= 3; ++n) messages.emplace_back(messageOf(n, third), "m" + std::to_string(n));
        sendFromMainThread(messages);
        for (std::uint64_t number = first + 1; number <= first + 3; ++number) ASSERT_EQ(page->read().number, number);
        const std::string dropped =
            "Bridge: dropped 1 message (" + std::to_string(third) + " bytes) meant for the page: more than 67108864 "
            "bytes waited for it: m1";
        if (pageConfirms) {
            page->confirm(first + 3);
            page->send(command(1, "sync"));  // answered once the confirmation was taken
            EXPECT_EQ(page->read().text, R"({"answer":"sync"})");
            EXPECT_TRUE(linesStartingWith("Bridge: dropped").empty());
        } else {
            page->drop();
            ASSERT_TRUE(waitForLineStartingWith(connectionEnded));
            page.emplace(url_, pageId, first);
            EXPECT_EQ(page->read().number, first + 2);  // m2
            EXPECT_TRUE(capture_.contains(dropped));
        }
    }
}

}  // namespace
