/*
 * Tests how BridgeHost delivers results to a page: the validating path, which checks callback ids
 * and sends "result" messages, and the unchecked path, which passes any id on inside a "success"
 * message. RecordingPage gives the host a page callback that parses every message it gets as JSON,
 * and runs a main loop thread so that deliveries queued on the main queue take place. messages()
 * drains that loop first, so a test sees everything handed over before it. The last test checks
 * the default messages that BridgeResult carries.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ConsoleLog.h"
#include "tests/support/MainLoopThread.h"

namespace {

using platform::bridge::BridgeHost;
using platform::bridge::BridgeResult;
using platform::dispatch::MainQueue;
using platform::foundation::ConsoleLog;
using Json = nlohmann::ordered_json;

// A host whose page is a list of the messages it was sent, in order.
class RecordingPage {
public:
    // The callback runs on whichever thread delivers and parses the text, so anything the host
    // sends that is not valid JSON fails the test by throwing.
    RecordingPage()
        : host_(std::make_shared<BridgeHost>([this](std::string message) {
              std::lock_guard lock(mutex_);
              messages_.push_back(Json::parse(message));
          })) {}

    BridgeHost& host() { return *host_; }

    std::vector<Json> messages() {
        // Runs the deliveries still queued on the main queue first, so the list is complete for
        // everything sent so far.
        loop_.drain();
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // Without waiting for the main queue; safe on the main thread.
    std::size_t countNow() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

private:
    tavio::test::MainLoopThread loop_;
    std::mutex mutex_;
    std::vector<Json> messages_;
    // Declared last so that it is destroyed first, before the mutex and list that its callback
    // uses.
    std::shared_ptr<BridgeHost> host_;
};

TEST(BridgeHost, ValidatingPathChecksTheCallbackId) {
    const std::string longestAllowed(100, 'a');
    struct Case {
        std::string callbackId;
        bool delivered;
        bool logged;
    };
    // Accepted ids are at most 100 characters of letters, digits, '.', '-' and '_' (101 fails).
    // "INVALID" is dropped without a log line, while every other refused id is logged.
    const std::vector<Case> cases = {
        {"Test.cb-1_x", true, false},
        {longestAllowed, true, false},
        {"INVALID", false, false},
        {longestAllowed + "a", false, true},
        {"cb 1", false, true},
        {"cb\n1", false, true},
        {"cb/1", false, true},
        {"caf\xC3\xA9", false, true},
    };
    for (const auto& c : cases) {
        // A fresh page and log capture for each case, so that nothing carries over from one case
        // to the next.
        RecordingPage page;
        ConsoleLog::Capture log;
        page.host().sendResult(BridgeResult(BridgeResult::StatusOk), c.callbackId);
        EXPECT_EQ(page.messages().size(), c.delivered ? 1u : 0u) << c.callbackId;
        EXPECT_EQ(!log.lines().empty(), c.logged) << c.callbackId;
    }
}

TEST(BridgeHost, OlderPathPassesEveryIdOnWithTheResultObject) {
    RecordingPage page;
    const std::string overlong(101, 'x');
    // None of these ids would pass validation: "INVALID", 101 characters, and no id at all, which
    // arrives as JSON null.
    page.host().sendUncheckedResult(BridgeResult(BridgeResult::StatusNoResult), std::string("INVALID"));
    BridgeResult kept(BridgeResult::StatusError, Json{{"errorcode", -1}});
    kept.setKeep(true);
    page.host().sendUncheckedResult(kept, overlong);
    // A status with no default message sends a null message.
    page.host().sendUncheckedResult(BridgeResult(7), std::nullopt);

    const auto messages = page.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], Json::parse(R"({"type":"success","callbackId":"INVALID",
        "result":{"status":0,"message":"No result","keepCallback":false}})"));
    EXPECT_EQ(messages[1]["callbackId"], overlong);
    // StatusError goes out as 9 and the kept flag as the boolean keepCallback.
    EXPECT_EQ(messages[1]["result"], Json::parse(R"({"status":9,"message":{"errorcode":-1},"keepCallback":true})"));
    EXPECT_EQ(messages[2]["callbackId"], nullptr);
    EXPECT_EQ(messages[2]["result"]["message"], nullptr);
}

TEST(BridgeHost, ValidatingPathSendsStatusMessageAndKeepAsNumber) {
    RecordingPage page;
    BridgeResult kept(BridgeResult::StatusOk, Json{{"fileExist", "1"}});
    kept.setKeep(true);
    page.host().sendResult(kept, std::string("cb1"));
    page.host().sendResult(BridgeResult(BridgeResult::StatusError, std::nullopt), std::string("cb2"));
    // With no callback id the validating path sends nothing, so three calls give two messages.
    page.host().sendResult(BridgeResult(BridgeResult::StatusOk), std::nullopt);

    const auto messages = page.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], Json::parse(R"({"type":"result","callbackId":"cb1","status":1,
        "message":{"fileExist":"1"},"keep":1})"));
    // Here keep is the number 0 or 1, and StatusOk goes out as 1.
    EXPECT_EQ(messages[1], Json::parse(R"({"type":"result","callbackId":"cb2","status":9,"message":null,"keep":0})"));
}

TEST(BridgeHost, TextThatIsNotUtf8IsReplacedNotThrown) {
    RecordingPage page;
    page.host().sendUncheckedResult(BridgeResult(BridgeResult::StatusOk, Json("bad \xFF byte")), std::string("cb"));
    const auto messages = page.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The invalid byte 0xFF comes out as the UTF-8 replacement character instead of making
    // serialisation throw.
    EXPECT_EQ(messages[0]["result"]["message"], "bad \xEF\xBF\xBD byte");
}

// Inside a command the result goes out before the hand-over returns, after everything handed
// over earlier; outside a command it waits for the main queue.
TEST(BridgeHost, DeliversAtOnceOnlyInsideACommandAndKeepsHandOverOrder) {
    RecordingPage page;
    auto send = [&](int n) { page.host().sendUncheckedResult(BridgeResult(BridgeResult::StatusOk, Json(n)), "cb"); };
    // Sent from another thread, so it cannot be delivered at once: its delivery is queued on the
    // main queue before either of the sync units below.
    std::thread([&] { send(1); }).join();  // its delivery is queued ahead of the units below
    std::size_t afterOutside = 0;
    std::size_t afterInside = 0;
    MainQueue::shared().sync([&] {
        send(2);
        // Still 1: message 1's queued delivery ran before this unit, while message 2 is queued
        // behind it because no command is open.
        afterOutside = page.countNow();
    });
    MainQueue::shared().sync([&] {
        page.host().beginCommand();
        send(3);
        // 3 because delivering inside a command first flushes message 2, which was queued earlier,
        // then sends message 3.
        afterInside = page.countNow();
        page.host().endCommand();
    });
    EXPECT_EQ(afterOutside, 1u);
    EXPECT_EQ(afterInside, 3u);
    const auto messages = page.messages();
    ASSERT_EQ(messages.size(), 3u);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(messages[n]["result"]["message"], n + 1);
}

TEST(BridgeResult, StatusAloneCarriesItsDefaultMessage) {
    EXPECT_EQ(BridgeResult(BridgeResult::StatusNoResult).message(), Json("No result"));
    EXPECT_EQ(BridgeResult(BridgeResult::StatusOk).message(), Json("OK"));
    EXPECT_EQ(BridgeResult(BridgeResult::StatusError).message(), Json("Error"));
    EXPECT_FALSE(BridgeResult(BridgeResult::StatusOk).keep());
}

}  // namespace
