// The logout: unsubscribe, announcement on "TAVIO/LOGOUT" leaving before the disconnect, the
// whole cycle run twice, and a login that follows a logout at once.
#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessage.h"
#include "tests/support/WirePublisher.h"
#include "tests/integration/push/PushTestSupport.h"

namespace push_test {
namespace {

bool waitUntilDisconnected(const MqttClient& client) {
    return waitUntil([&] { return !client.isConnected(); });
}

TEST_F(PushServiceTest, LogoutAnnouncesThenDisconnectsAndReportsSuccess) {
    prepare();
    ASSERT_NO_FATAL_FAILURE(loginAndWait("alice"));
    service()->logoutPushService();

    const auto logouts = host_->waitFor("logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].text, std::nullopt);
    EXPECT_TRUE(log_.contains("LogoutCallback - onSuccess"));

    // The disconnect closes at once; the announcement only arrives because it was handed over first.
    const auto announcement = pushServer_->waitForTopic("TAVIO/LOGOUT");
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->text(), "{" + clientAndDevice() + R"(,"userName":"alice","appName":"TestApp"})");
    EXPECT_EQ(announcement->qos, 0);
    EXPECT_FALSE(announcement->retained);
    EXPECT_TRUE(waitUntilDisconnected(*service()->client()));
    // Login announcement, logout announcement, disconnect.
    EXPECT_TRUE(waitForLogCount("发送回执成功 - onSuccess", 3));

    // A second logout finds no connection: no outcome at all.
    service()->logoutPushService();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host_->calls("logout").size(), 1u);
}

TEST_F(PushServiceTest, LoginToLogoutCycleRunsTwice) {
    prepare();
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(loginAndWait("alice", round));

        const std::string id = "m" + std::to_string(round);
        tavio::test::wirePublish(broker_, userTopic("alice") + "inbox", R"({"messageId":")" + id + R"("})", 1);
        ASSERT_TRUE(pushServer_->waitFor(
            [&](const auto& m) { return m.topic == "TAVIO/CONFIRM" && m.text().find(id) != std::string::npos; }));

        service()->logoutPushService();
        ASSERT_EQ(host_->waitFor("logout", round).size(), round);
        ASSERT_TRUE(waitUntil([&] { return pushServer_->messagesOn("TAVIO/LOGOUT").size() == round; }));
        ASSERT_TRUE(waitUntilDisconnected(*service()->client()));
    }

    std::vector<std::string> protocolTopics;
    for (const auto& message : pushServer_->messages()) {
        if (message.topic.rfind("TAVIO/TestApp/", 0) != 0) protocolTopics.push_back(message.topic);
    }
    EXPECT_EQ(protocolTopics, (std::vector<std::string>{"TAVIO/LOGIN", "TAVIO/CONFIRM", "TAVIO/LOGOUT", "TAVIO/LOGIN",
                                                        "TAVIO/CONFIRM", "TAVIO/LOGOUT"}));
}

// The logout's confirmation comes on the library's thread, which queues the disconnect behind
// the sends. Producers on other threads keep the send queue full meanwhile, while receipts for a
// burst of pushes go out: the library's thread must not wait there, round after round.
TEST_F(PushServiceTest, ALogoutDuringAReceiptBurstWithTheSendQueueFullIsAnswered) {
    prepare();
    // Outlives the producers, which the guard below joins.
    const auto filler = MqttMessage::initWithMqttMessage("fill/queue", "f", 1, 0, false, false);
    std::atomic<bool> filling{false};
    std::atomic<bool> ended{false};
    std::vector<std::thread> producers;
    struct JoinOnExit {
        std::atomic<bool>& ended;
        std::vector<std::thread>& producers;
        ~JoinOnExit() {
            ended = true;
            for (auto& producer : producers) producer.join();
        }
    } joinOnExit{ended, producers};
    for (int i = 0; i < 4; ++i) {
        producers.emplace_back([&] {
            while (!ended) {
                if (filling) {
                    service()->sendReceiptMessage(filler);
                } else {
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
    }

    constexpr std::size_t kRounds = 5;
    constexpr std::size_t kPushes = 100;
    for (std::size_t round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(loginAndWait("alice", round));
        std::vector<std::string> pushes;
        for (std::size_t i = 0; i < kPushes; ++i) {
            pushes.push_back(R"({"messageId":"r)" + std::to_string(round) + "-" + std::to_string(i) + R"("})");
        }
        filling = true;
        tavio::test::wirePublishLines(broker_, userTopic("alice") + "inbox", pushes, 1);
        ASSERT_TRUE(waitUntil([&] { return host_->calls("message").size() >= (round - 1) * kPushes + kPushes / 2; }, 20s));

        service()->logoutPushService();
        ASSERT_EQ(host_->waitFor("logout", round, 20s).size(), round);
        EXPECT_TRUE(waitUntil([&] { return pushServer_->messagesOn("TAVIO/LOGOUT").size() == round; }, 20s));
        EXPECT_TRUE(waitUntil([&] { return !service()->client()->isConnected(); }, 20s));
        filling = false;
    }
}

// A login soon after a logout, while the logout may still be waiting for the broker: each logout
// still announces its own user on its own connection before that connection closes, its outcome
// is the broker's, and no logout closes the connection of the login that followed it.
TEST_F(PushServiceTest, LoginRightAfterLogoutKeepsBothWhole) {
    prepare();
    const auto userOfRound = [](std::size_t round) { return round % 2 == 0 ? "alice" : "bob"; };
    ASSERT_NO_FATAL_FAILURE(loginAndWait(userOfRound(0)));
    constexpr std::size_t kRounds = 13;
    for (std::size_t round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        service()->logoutPushService();
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 13));
        ASSERT_NE(service()->loginPushService(userOfRound(round), std::nullopt), nullptr);
        ASSERT_EQ(host_->waitFor("logout", round).size(), round);
        ASSERT_EQ(host_->waitFor("login", round + 1).size(), round + 1);
    }
    for (const auto& outcome : host_->calls("logout")) EXPECT_EQ(outcome.text, std::nullopt);
    for (const auto& outcome : host_->calls("login")) EXPECT_EQ(outcome.text, std::nullopt);

    // Who logged in and out, in the order the push server heard it.
    std::vector<std::string> expected{"LOGIN alice"};
    for (std::size_t round = 1; round <= kRounds; ++round) {
        expected.push_back(std::string("LOGOUT ") + userOfRound(round - 1));
        expected.push_back(std::string("LOGIN ") + userOfRound(round));
    }
    std::vector<std::string> heard;
    const auto hearSessions = [&] {
        heard.clear();
        for (const auto& message : pushServer_->messages()) {
            if (message.topic != "TAVIO/LOGIN" && message.topic != "TAVIO/LOGOUT") continue;
            const auto user = nlohmann::json::parse(message.text()).value("userName", "?");
            heard.push_back(message.topic.substr(6) + " " + user);
        }
        return heard.size() >= expected.size();
    };
    EXPECT_TRUE(waitUntil(hearSessions));
    EXPECT_EQ(heard, expected);

    // The last login's connection is still open and still receives its user's pushes.
    tavio::test::wirePublish(broker_, userTopic(userOfRound(kRounds)) + "inbox",
                             std::string(R"({"messageId":"after"})"), 1);
    EXPECT_TRUE(pushServer_->waitFor(
        [](const auto& m) { return m.topic == "TAVIO/CONFIRM" && m.text().find("after") != std::string::npos; }));
    EXPECT_TRUE(service()->client()->isConnected());
}

}  // namespace
}  // namespace push_test
