// The push service's direct MQTT operations: outcomes on the delegate's optional methods.
#include <algorithm>

#include "TavioSDK_MQTT_PushService/LogMessage.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_Log.h"
#include "mqtt/ConnectOptions.h"
#include "mqtt/MqttClient.h"
#include "tests/integration/push/PushTestSupport.h"

namespace push_test {
namespace {

// A 10s connect timeout and a clean session, shared by the direct-connect cases.
ConnectOptions directOptions() {
    ConnectOptions options;
    options.setTimeout(10);
    options.setCleanSession(true);
    return options;
}

TEST_F(PushServiceTest, DirectOperationsReportOnTheOptionalMethods) {
    prepare();
    tavio::test::WireSubscriber direct(broker_, {"direct/out"});
    const auto svc = service();

    // Nothing to connect to: none, and nothing stored.
    EXPECT_EQ(
        svc->connectWithHosts(std::nullopt, std::vector<std::int32_t>{broker_.port()}, "d", directOptions(), true),
        nullptr);
    EXPECT_EQ(svc->connectWithHosts(std::vector<std::string>{}, std::vector<std::int32_t>{broker_.port()}, "d",
                                    directOptions(), true),
              nullptr);
    EXPECT_EQ(storedDefault("hosts"), std::nullopt);

    // The returned client is the service's own client. The host hears one connect with no error
    // text.
    const auto client =
        svc->connectWithHosts(std::vector<std::string>{"127.0.0.1"}, std::vector<std::int32_t>{broker_.port()},
                              "direct-client", directOptions(), false);
    ASSERT_EQ(client, svc->client());
    ASSERT_EQ(host_->waitFor("connect").size(), 1u);
    EXPECT_EQ(host_->calls("connect")[0].text, std::nullopt);
    // The connect saves the host, the port and the client id to the user defaults, which reconnect
    // later reads.
    EXPECT_EQ(storedDefault("hosts"), "127.0.0.1");
    EXPECT_EQ(storedDefault("port"), std::to_string(broker_.port()));
    EXPECT_EQ(storedDefault("clientId"), "direct-client");

    // The subscribe is reported with its topic text and nothing in the second slot.
    svc->subscribe("direct/in/#", 1);
    const auto subscribes = host_->waitFor("subscribe");
    ASSERT_EQ(subscribes.size(), 1u);
    EXPECT_EQ(subscribes[0].text, "direct/in/#");
    EXPECT_EQ(subscribes[0].second, std::nullopt);

    // Arrivals go to onMessageArrived only: no receipt, no messagePushServiceCallback.
    tavio::test::wirePublish(broker_, "direct/in/a", std::string(R"({"messageId":"d1"})"), 1);
    // The arrival reaches the host's onMessageArrived, and both log lines show the topic, QoS and
    // payload.
    const auto arrived = host_->waitFor("arrived");
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].message->destinationName(), "direct/in/a");
    EXPECT_TRUE(log_.contains(
        "-[GeneralCallbacks onMessageArrived:message:]:405 - [direct/in/a QoS:1] {\"messageId\":\"d1\"}"));
    EXPECT_TRUE(log_.contains("GeneralCallbacks - onMessageArrived!"));

    const std::string text = "中文字";  // three characters of three bytes each
    svc->publish("direct/out", text, 1, false);
    const auto publishes = host_->waitFor("publish");
    ASSERT_EQ(publishes.size(), 1u);
    EXPECT_EQ(publishes[0].text, std::nullopt);
    const auto published = direct.waitForTopic("direct/out");
    ASSERT_TRUE(published);
    // Three three-byte characters arrive as 9 bytes that decode back to the same text.
    EXPECT_EQ(published->payload.size(), 9u);
    EXPECT_EQ(published->text(), text);

    svc->unsubscribe("direct/in/#");
    // Unsubscribe success is logged with the topic as its invocationContext.
    ASSERT_TRUE(log_.waitFor("-[UnsubscribeCallbacks onSuccess:]:366 - invocationContext=direct/in/#", 5s));
    svc->disconnectWithTimeout(1);
    // The disconnect reaches the host as a second connect call, also with no error text.
    ASSERT_EQ(host_->waitFor("connect", 2).size(), 2u);
    EXPECT_EQ(host_->calls("connect")[1].text, std::nullopt);
    // Answers come one at a time, so the unsubscribe's record is complete once the disconnect is answered.
    const auto records = svc->log()->logMessages();
    // The log holds a single Action record, the unsubscribe's.
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front()->data(), "Unsubscribed to direct/in/#");
    EXPECT_EQ(records->front()->type(), "Action");

    // The reconnect uses what the connect saved.
    svc->reconnect();
    // The reconnect shows up as a third connect call without error. It uses the saved client id,
    // with clean session off, matching the false passed to the first connect.
    ASSERT_EQ(host_->waitFor("connect", 3).size(), 3u);
    EXPECT_EQ(host_->calls("connect")[2].text, std::nullopt);
    EXPECT_EQ(svc->client()->clientId(), "direct-client");
    EXPECT_FALSE(svc->client()->cleanSession());

    // Direct arrivals produce no message callback and no receipt on TAVIO/CONFIRM.
    EXPECT_TRUE(host_->calls("message").empty());
    EXPECT_TRUE(pushServer_->messagesOn("TAVIO/CONFIRM").empty());
}

TEST_F(PushServiceTest, DirectConnectFailureReachesTheHost) {
    prepare();
    // A loopback port with nothing listening.
    const int closedPort = tavio::test::freeLoopbackPort();
    // connectWithHosts still returns a client. The failure reaches the host afterwards, as a
    // connect call carrying text.
    ASSERT_NE(service()->connectWithHosts(std::vector<std::string>{"127.0.0.1"}, std::vector<std::int32_t>{closedPort},
                                          "direct-client", directOptions(), true),
              nullptr);
    const auto connects = host_->waitFor("connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_TRUE(connects[0].text.has_value());
    const std::string failureLine = "-[ConnectCallbacks onFailure:errorCode:errorMessage:]:284 - invocationContext=";
    const auto lines = log_.lines();
    // rfind at position 0 checks that a log line starts with the failure prefix; the context that
    // follows may vary.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(failureLine, 0) == 0; }));
}

TEST_F(PushServiceTest, ReconnectWithNothingSavedDoesNothing) {
    prepare();
    // With no saved hosts, reconnect leaves the client without hosts and unconnected.
    service()->reconnect();
    EXPECT_TRUE(service()->client()->hostNames().empty());
    EXPECT_FALSE(service()->client()->isConnected());
}

}  // namespace
}  // namespace push_test
