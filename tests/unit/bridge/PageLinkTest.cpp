#include <gtest/gtest.h>

#include <utility>  // before Asio in C++20

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/PageLinkNumbers.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/foundation/ConsoleLog.h"
#include "tests/support/MainLoopThread.h"
#include "tests/unit/bridge/PageSocket.h"

namespace {

using platform::bridge::BridgeCommand;
using platform::bridge::BridgeHost;
using platform::bridge::BridgeResult;
using platform::bridge::BridgeServer;
using platform::bridge::PageDelivery;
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

// seq as JSON text; empty: none.
std::string commandNumbered(const std::string& seq, const std::string& callbackId, const std::string& action = "echo") {
    return R"({"type":"exec",)" + (seq.empty() ? std::string() : R"("seq":)" + seq + ",") + R"("callbackId":")" +
           callbackId + R"(","service":"Test","action":")" + action + R"(","args":[]})";
}

std::string command(std::uint64_t seq, const std::string& callbackId, const std::string& action = "echo") {
    return commandNumbered(std::to_string(seq), callbackId, action);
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
            if (command.action() == "listen") {
                BridgeResult registered(BridgeResult::StatusNoResult);
                registered.setKeep(true);
                registered.setRegistersListener("the listener");
                host_->sendUncheckedResult(registered, callbackId);
                return;
            }
            if (command.action() == "later") return;  // answered by the test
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

    std::optional<std::string> waitForLineHolding(const std::string& part, std::chrono::milliseconds timeout = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& line : capture_.lines()) {
                if (line.find(part) != std::string::npos) return line;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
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

    // Hands results over as the plug-ins do, from any thread.
    void pushToListener(const std::string& callbackId, int n) {
        BridgeResult result(BridgeResult::StatusOk, nlohmann::ordered_json{{"push", n}});
        result.setKeep(true);
        result.setListener("the listener");
        result.setSubject("push " + std::to_string(n));
        host_->sendUncheckedResult(result, callbackId);
    }

    Owned<MainQueue> mainQueue_;
    Owned<BridgeServer> server_;
    std::shared_ptr<BridgeHost> host_ = std::make_shared<BridgeHost>(
        [](PageDelivery delivery) { BridgeServer::shared().deliverToPage(std::move(delivery)); });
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

// Numbers the page sends that bridge.js never would: each is refused or logged and changes
// nothing the link holds, so the page load still gets every message and runs each command once.
TEST_F(PageLinkTest, ThePagesNumbersAreChecked) {
    start();
    const std::string refusedSeq = R"(Bridge: refused a page command whose "seq" is not a whole number from 1 to )"
                                   "9007199254740991: it was not run";
    const std::string sentAlready = "the page had sent it or a later one on this connection already";
    struct Case {
        std::string name;
        std::vector<std::string> seqs;  // sent in this order; empty text: none
        int run;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"2^53", {"9007199254740992"}, 0, {refusedSeq}},
        {"far past 2^53", {"18446744073709551615"}, 0, {refusedSeq}},
        {"zero", {"0"}, 0, {refusedSeq}},
        {"negative", {"-1"}, 0, {refusedSeq}},
        {"fractional", {"1.5"}, 0, {refusedSeq}},
        {"a text", {R"("1")"}, 0, {refusedSeq}},
        {"missing", {""}, 0, {refusedSeq}},
        {"repeated", {"1", "1"}, 1, {"Bridge: ignored the page's command 1: " + sentAlready}},
        {"lower", {"2", "1"}, 1,
         {"Bridge: the page's commands skipped from 0 to 2: 1 never came",
          "Bridge: ignored the page's command 1: " + sentAlready}},
        {"skipped over", {"1", "3"}, 2, {"Bridge: the page's commands skipped from 1 to 3: 1 never came"}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& [name, seqs, run, logged] = cases[index];
        SCOPED_TRACE(name);
        capture_.clear();
        const int runBefore = commandsRun_;
        PageSocket page(url_, "numbers-" + std::to_string(index));
        ASSERT_EQ(page.read().number, 1u);  // the state
        std::uint64_t next = 1;
        for (std::size_t sent = 0; sent < seqs.size(); ++sent) {
            const auto& seq = seqs[sent];
            page.send(commandNumbered(seq, "cb-" + std::to_string(sent)));
            if (const auto number = platform::bridge::PageLinkNumbers::from(std::string_view(seq)); number && *number) {
                next = std::max(next, *number + 1);
            }
        }
        // A later command still runs, and is answered after whatever the ones before made.
        page.send(command(next, "after"));
        std::vector<std::string> answers;
        while (answers.empty() || answers.back() != R"({"answer":"after"})") answers.push_back(page.read().text);
        EXPECT_EQ(static_cast<int>(answers.size()), run + 1);
        EXPECT_EQ(commandsRun_ - runBefore, run + 1);
        for (const auto& line : logged) EXPECT_TRUE(capture_.contains(line)) << line;
    }

    // What the page may send as it connects.
    for (const std::string handled : {"9007199254740992", "18446744073709551614", "-1", "1x"}) {
        SCOPED_TRACE("handled=" + handled);
        capture_.clear();
        EXPECT_THROW(PageSocket::withQuery(url_, "&page=numbers-h&handled=" + handled), boost::system::system_error);
        EXPECT_TRUE(capture_.contains(R"(Bridge: refused a page connection whose "handled" is not a whole number )"
                                      "from 0 to 9007199254740991"));
    }

    // A confirmation of messages not yet written to the page: they stay, and the page gets them.
    capture_.clear();
    PageSocket page(url_, "numbers-confirm", 0, 64 * 1024);
    ASSERT_EQ(page.read().number, 1u);
    std::vector<std::pair<std::string, std::string>> messages;
    for (int n = 1; n <= 40; ++n) messages.emplace_back(messageOf(n, MiB), "message " + std::to_string(n));
    sendFromMainThread(messages);
    std::this_thread::sleep_for(500ms);  // what the sockets hold fills up
    page.confirm(41);
    for (const auto& through : {R"("41")", "-1", "4.5", "9007199254740992"}) {
        page.send(std::string(R"({"type":"handled","through":)") + through + "}");
    }
    for (int n = 1; n <= 40; ++n) {
        const auto message = page.read();
        ASSERT_EQ(message.number, static_cast<std::uint64_t>(n + 1));
        ASSERT_TRUE(message.text == messages[n - 1].first) << "message " << n;
    }
    const auto fault = waitForLineStartingWith("Bridge: the page confirmed messages through 41, but only those through ");
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find("were written to it: a fault of the page"), std::string::npos) << *fault;
    EXPECT_EQ(linesStartingWith("Bridge: ignored a confirmation from the page whose number is not a whole number").size(),
              4u);
    EXPECT_TRUE(linesStartingWith("Bridge: dropped").empty());
}

// A page load that comes back after the app let it go would start afresh and run its kept
// command again: it is told that it was replaced, however many page loads came after it, and
// the newest page load keeps the link.
TEST_F(PageLinkTest, APageLoadThatComesBackAfterItWasLetGoIsToldItWasReplaced) {
    start();
    for (const int newer : {10, 70}) {
        SCOPED_TRACE(std::to_string(newer) + " newer page loads");
        const std::string pageId = "came-back-" + std::to_string(newer);
        std::uint64_t handled = 0;
        {
            PageSocket page(url_, pageId);
            handled = page.read().number;  // the state
            page.send(command(1, "marker"));
            EXPECT_EQ(page.read().text, R"({"answer":"marker"})");
        }
        std::optional<PageSocket> newest;
        for (int n = 0; n < newer; ++n) {
            newest.emplace(url_, pageId + "-newer-" + std::to_string(n));
            newest->read();
        }
        const int runBefore = commandsRun_;
        capture_.clear();
        auto again = PageSocket::withQuery(url_, "&page=" + pageId + "&handled=" + std::to_string(handled) + "&resume=1");
        again.send(command(1, "marker"));  // kept, as the page had not heard that it was taken
        EXPECT_EQ(again.readUntilClosed(), 4001);
        EXPECT_EQ(commandsRun_, runBefore);
        EXPECT_TRUE(capture_.contains("Bridge: a page load that was let go came back; it was told that a newer one "
                                      "replaced it"));
        newest->send(command(1, "still-the-newest"));
        EXPECT_EQ(newest->read().text, R"({"answer":"still-the-newest"})");
    }
}

// A result goes to the page load whose command named its callback, never to the one after
// it; a listener's results that its page load left unconfirmed, or that came while no page
// load listened, go once to the next page load that registers the listener, in order.
TEST_F(PageLinkTest, ResultsReachThePageLoadTheyWereMadeForAndAListenersWaitForTheNextListener) {
    start();
    std::optional<PageSocket> first(std::in_place, url_, "first-load");
    ASSERT_EQ(first->read().number, 1u);
    first->send(command(1, "first-listen", "listen"));
    first->send(command(2, "first-later", "later"));
    ASSERT_EQ(first->read().text, R"({"type":"success","callbackId":"first-listen","result":{"status":0,)"
                                  R"("message":"No result","keepCallback":true}})");
    for (int n = 1; n <= 3; ++n) pushToListener("first-listen", n);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_NE(first->read().text.find(R"("message":{"push":)" + std::to_string(n) + "}"), std::string::npos);
    }
    // Handled, not yet confirmed: a reload.
    PageSocket second(url_, "second-load");
    ASSERT_EQ(first->readUntilClosed(), 4001);
    ASSERT_EQ(second.read().number, 1u);
    pushToListener("first-listen", 4);
    capture_.clear();
    host_->sendUncheckedResult(BridgeResult(BridgeResult::StatusOk, "late"), std::string("first-later"));
    const auto lost = waitForLineStartingWith("Bridge: lost 1 message (");
    ASSERT_TRUE(lost);
    EXPECT_NE(lost->find(R"(meant for a callback that no open page load has: a result for "first-later")"),
              std::string::npos)
        << *lost;

    second.send(command(1, "second-listen", "listen"));
    EXPECT_NE(second.read().text.find(R"("callbackId":"second-listen","result":{"status":0)"), std::string::npos);
    for (int n = 1; n <= 4; ++n) {
        const auto text = second.read().text.substr(0, 200);
        EXPECT_NE(text.find(R"({"type":"success","callbackId":"second-listen","result":{"status":1,"message":{"push":)" +
                            std::to_string(n) + "}"),
                  std::string::npos)
            << text;
    }
    pushToListener("second-listen", 5);
    EXPECT_NE(second.read().text.find(R"("message":{"push":5})"), std::string::npos);
    second.send(command(2, "sync"));
    EXPECT_EQ(second.read().text, R"({"answer":"sync"})");  // nothing else came between
    EXPECT_TRUE(linesStartingWith("Bridge: dropped").empty());
}

// The log names a message as dropped only when the page will not get it: not for banners kept
// for a page load that comes back, nor for messages past the bound that the page had and
// confirmed late; reaching the bound is one line.
TEST_F(PageLinkTest, TheLogSaysAMessageIsDroppedOnlyWhenThePageWillNotGetIt) {
    start();
    {
        SCOPED_TRACE("banners while the same page load is away");
        capture_.clear();
        std::optional<PageSocket> page(std::in_place, url_, "banners");
        const auto state = page->read().number;
        page->drop();
        ASSERT_TRUE(waitForLineStartingWith(connectionEnded));
        MainQueue::shared().async([] {
            for (int n = 1; n <= 30; ++n) BridgeServer::shared().showBanner({{"body", "banner " + std::to_string(n)}});
        });
        loop_->drain();
        page.emplace(url_, "banners", state);
        std::uint64_t last = 0;
        for (int n = 1; n <= 30; ++n) {
            const auto message = page->read();
            EXPECT_NE(message.text.find("\"banner " + std::to_string(n) + "\""), std::string::npos) << message.text;
            last = message.number;
        }
        page->confirm(last);
        page->send(command(1, "sync"));
        while (page->read().text != R"({"answer":"sync"})") {
        }
        EXPECT_TRUE(linesStartingWith("Bridge: dropped").empty());
    }
    struct Case {
        std::string name;
        int batches;
        int perBatch;
        std::size_t bytes;
    };
    for (const auto& [name, batches, perBatch, bytes] :
         {Case{"a 100 MiB burst confirmed at its end", 10, 10, MiB}, Case{"one 70 MiB message", 1, 1, 70 * MiB}}) {
        SCOPED_TRACE(name);
        capture_.clear();
        PageSocket page(url_, "burst-" + std::to_string(batches));
        std::uint64_t last = page.read().number;
        int n = 0;
        for (int batch = 0; batch < batches; ++batch) {
            std::vector<std::pair<std::string, std::string>> messages;
            for (int i = 0; i < perBatch; ++i) messages.emplace_back(messageOf(++n, bytes), "message " + std::to_string(n));
            sendFromMainThread(messages);
            for (const auto& [text, subject] : messages) {
                const auto message = page.read();
                ASSERT_EQ(message.number, ++last);
                ASSERT_TRUE(message.text == text) << "message " << message.number;
            }
        }
        page.confirm(last);
        page.send(command(1, "sync"));
        EXPECT_EQ(page.read().text, R"({"answer":"sync"})");
        EXPECT_TRUE(linesStartingWith("Bridge: dropped").empty());
        EXPECT_LE(linesStartingWith("Bridge: more than 67108864 bytes wait for the page").size(), 1u);
    }
}

// A command as large as the limit runs; one byte more cuts the connection off, once, and the
// same page load's later commands run.
TEST_F(PageLinkTest, ACommandUpToTheLimitRunsAndALargerOneCutsTheConnectionOffOnce) {
    start();
    const auto commandOfSize = [](std::uint64_t seq, std::size_t bytes) {
        std::string text = R"({"type":"exec","seq":)" + std::to_string(seq) +
                           R"(,"callbackId":"big","service":"Test","action":"echo","args":[")";
        const std::string tail = "\"]}";
        text.append(bytes - text.size() - tail.size(), 'x');
        return text + tail;
    };
    constexpr auto limit = platform::bridge::PageLinkNumbers::maximumCommandBytes;
    std::optional<PageSocket> page(std::in_place, url_, "big-commands");
    const auto state = page->read().number;
    page->send(commandOfSize(1, limit));
    EXPECT_EQ(page->read().text, R"({"answer":"big"})");
    page->send(commandOfSize(2, limit + 1));
    EXPECT_EQ(page->readUntilClosed(), 1009);
    const auto ended = waitForLineStartingWith(connectionEnded);
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->find("(it sent a message larger than 67108864 bytes, and was cut off)"), std::string::npos)
        << *ended;
    page.emplace(url_, "big-commands", state + 1);
    page->send(command(3, "after"));
    while (page->read().text != R"({"answer":"after"})") {
    }
    EXPECT_EQ(commandsRun_, 2);
    EXPECT_EQ(linesStartingWith(connectionEnded).size(), 1u);
}

}  // namespace
