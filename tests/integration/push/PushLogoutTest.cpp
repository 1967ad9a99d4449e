// The logout: unsubscribe, announcement on "TAVIO/LOGOUT" leaving before the disconnect, and
// the whole cycle run twice on the same client.
#include <thread>

#include "mqtt/MqttClient.h"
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

TEST_F(PushServiceTest, LoginToLogoutCycleRunsTwiceOnTheSameClient) {
    prepare();
    std::shared_ptr<MqttClient> firstClient;
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(loginAndWait("alice", round));
        if (round == 1) firstClient = service()->client();
        EXPECT_EQ(service()->client(), firstClient);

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

}  // namespace
}  // namespace push_test
