// Pushed messages: every one reaches the host, and JSON objects carrying "messageId" are
// confirmed on "TAVIO/CONFIRM" with the id unchanged in type.
#include <stdexcept>
#include <thread>

#include "mqtt/MqttClient.h"
#include "tests/integration/push/PushTestSupport.h"

namespace push_test {
namespace {

std::vector<std::string> confirmations(const tavio::test::WireSubscriber& server) {
    std::vector<std::string> texts;
    for (const auto& message : server.messagesOn("TAVIO/CONFIRM")) texts.push_back(message.text());
    return texts;
}

std::string receipt(const std::string& clientId, const std::string& user, const std::string& messageIdJson) {
    return R"({"clientId":")" + clientId + R"(","tokenId":"","userName":")" + user + R"(","messageId":)" +
           messageIdJson + "}";
}

TEST_F(PushServiceTest, ReceiptsCarryTheMessageIdUnchangedAndOnlyForObjectsWithOne) {
    prepare();
    // Retained before the login: delivered on the subscribe, marked in the summary line.
    tavio::test::wirePublish(broker_, userTopic("alice") + "kept", std::string(R"({"messageId":"r"})"), 1, true);
    ASSERT_NO_FATAL_FAILURE(loginAndWait("alice"));
    const std::string clientId = *service()->md5clientID();

    const std::vector<std::string> payloads = {
        R"({"messageId":"42","content":"x"})",
        R"({"messageId":42})",
        R"({"messageId":-7})",
        R"({"messageId":0.1})",
        // Numbers keep their text, even beyond 64 bits; strings and nesting are written compact.
        R"({"messageId":12345678901234567890123})",
        R"({"messageId":-0})",
        R"({"messageId":1.50E+02})",
        R"({"messageId":18446744073709551615})",
        R"({ "messageId" : [ "\u0041\/" , { "k" : -98765432109876543210 } ] })",
        R"({"messageId":"dup","messageId":"last wins"})",
        // As deep as a pushed message may go (512 levels), and one level deeper: no receipt.
        R"({"messageId":"deep","x":)" + std::string(511, '[') + std::string(511, ']') + "}",
        R"({"messageId":"too deep","x":)" + std::string(512, '[') + std::string(512, ']') + "}",
        R"({"messageId":null})",
        R"({"messageId":{"z":[1,"b"],"a":"/é"}})",
        R"({"messageId":["x"]})",
        // No receipt for any of these:
        R"([{"messageId":"in an array"}])",
        "42",
        R"("messageId")",
        "null",
        "not json {",
        "",
        R"({"content":"no id"})",
        "{\"messageId\":\"\xff\"}",  // not UTF-8
        R"({"messageId":"last"})",
    };
    for (const auto& payload : payloads) tavio::test::wirePublish(broker_, userTopic("alice") + "inbox", payload, 1);

    const std::vector<std::string> expected = {
        receipt(clientId, "alice", R"("r")"),
        receipt(clientId, "alice", R"("42")"),
        receipt(clientId, "alice", "42"),
        receipt(clientId, "alice", "-7"),
        receipt(clientId, "alice", "0.1"),
        receipt(clientId, "alice", "12345678901234567890123"),
        receipt(clientId, "alice", "-0"),
        receipt(clientId, "alice", "1.50E+02"),
        receipt(clientId, "alice", "18446744073709551615"),
        receipt(clientId, "alice", R"(["A/",{"k":-98765432109876543210}])"),
        receipt(clientId, "alice", R"("last wins")"),
        receipt(clientId, "alice", R"("deep")"),
        receipt(clientId, "alice", "null"),
        receipt(clientId, "alice", R"({"z":[1,"b"],"a":"/é"})"),
        receipt(clientId, "alice", R"(["x"])"),
        receipt(clientId, "alice", R"("last")"),
    };
    // Receipts leave in arrival order, so once the last one is seen all are.
    ASSERT_TRUE(pushServer_->waitFor(
        [](const auto& m) { return m.topic == "TAVIO/CONFIRM" && m.text().find(R"("last")") != std::string::npos; }));
    EXPECT_EQ(confirmations(*pushServer_), expected);
    for (const auto& message : pushServer_->messagesOn("TAVIO/CONFIRM")) {
        EXPECT_EQ(message.qos, 0);
        EXPECT_FALSE(message.retained);
    }

    const auto messages = host_->waitFor("message", 1 + payloads.size());
    ASSERT_EQ(messages.size(), 1 + payloads.size());
    EXPECT_TRUE(messages[0].message->isRetained());
    EXPECT_EQ(messages[1].message->destinationName(), userTopic("alice") + "inbox");
    EXPECT_EQ(messages[1].message->qos(), 1);

    EXPECT_TRUE(log_.contains("Server_Push_Callback payload :{\"messageId\":\"42\",\"content\":\"x\"}"));
    EXPECT_TRUE(log_.contains("-[Server_Push_Callback onMessageArrived:message:]:34 - [" + userTopic("alice") +
                              "inbox QoS:1] {\"messageId\":\"42\",\"content\":\"x\"}"));
    EXPECT_TRUE(log_.contains("-[Server_Push_Callback onMessageArrived:message:]:34 - [" + userTopic("alice") +
                              "kept QoS:1] {\"messageId\":\"r\"} [retained]"));
    EXPECT_TRUE(log_.contains("Server_Push_Callback payload :(null)"));
    EXPECT_TRUE(waitForLogCount("发送回执成功 - onSuccess", 1 + expected.size()));
}

TEST_F(PushServiceTest, HostThatThrowsGetsNoReceiptAndTheNextMessageIsHandled) {
    prepare();
    host_->messageHandler = [](const MqttMessage& message) {
        if (std::string(message.payloadCString()).find("boom") != std::string::npos) throw std::runtime_error("boom");
    };
    ASSERT_NO_FATAL_FAILURE(loginAndWait("alice"));

    tavio::test::wirePublish(broker_, userTopic("alice") + "inbox", std::string(R"({"messageId":"boom"})"), 1);
    tavio::test::wirePublish(broker_, userTopic("alice") + "inbox", std::string(R"({"messageId":"after"})"), 1);

    ASSERT_EQ(host_->waitFor("message", 2).size(), 2u);
    ASSERT_TRUE(pushServer_->waitForTopic("TAVIO/CONFIRM"));
    EXPECT_EQ(confirmations(*pushServer_),
              std::vector<std::string>{receipt(*service()->md5clientID(), "alice", R"("after")")});
}

// Anyone who may publish on the user's topic can send this; it must cost a receipt, not the process.
TEST_F(PushServiceTest, AMessageIdNestedTooDeepGetsNoReceiptAndTheNextMessageIsHandled) {
    prepare();
    ASSERT_NO_FATAL_FAILURE(loginAndWait("alice"));

    constexpr std::size_t depth = 200000;
    const std::string deep = R"({"messageId":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    tavio::test::wirePublish(broker_, userTopic("alice") + "inbox", deep, 1);
    tavio::test::wirePublish(broker_, userTopic("alice") + "inbox", std::string(R"({"messageId":"after"})"), 1);

    ASSERT_EQ(host_->waitFor("message", 2).size(), 2u);
    ASSERT_TRUE(pushServer_->waitForTopic("TAVIO/CONFIRM"));
    EXPECT_EQ(confirmations(*pushServer_),
              std::vector<std::string>{receipt(*service()->md5clientID(), "alice", R"("after")")});
}

// A hostile payload must not stall the receiving thread: the message behind it still gets its
// receipt. What it costs in memory is measured by the push benchmark (bench/push, "20 MB '['
// payload: peak RSS growth"), beside a raw echo, not here.
TEST_F(PushServiceTest, AHugeUnclosedPayloadStillReachesTheHostAndTheNextMessageGetsItsReceipt) {
    prepare();
    ASSERT_NO_FATAL_FAILURE(loginAndWait("alice"));
    platform::foundation::ConsoleLog::setEchoToStderr(false);  // the payload is logged twice
    // The fixture's push server would record the 20 MB in hex, slowly; this one sees receipts only.
    pushServer_.reset();
    const tavio::test::WireSubscriber confirmations(broker_, {"TAVIO/CONFIRM"});

    const std::string brackets(20 * 1024 * 1024, '[');
    tavio::test::wirePublish(broker_, userTopic("alice") + "inbox", brackets, 1);
    tavio::test::wirePublish(broker_, userTopic("alice") + "inbox", std::string(R"({"messageId":"after"})"), 1);

    const auto confirmation = confirmations.waitForTopic("TAVIO/CONFIRM", 10s);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->text(), receipt(*service()->md5clientID(), "alice", R"("after")"));
    const auto messages = host_->waitFor("message", 2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message->payloadLength(), static_cast<std::int32_t>(brackets.size()));
    platform::foundation::ConsoleLog::setEchoToStderr(true);
}

TEST_F(PushServiceTest, NonAsciiUserNameTravelsAsRawUtf8WithByteLengths) {
    prepare();
    const std::string user = "张三😀";  // 3 + 3 + 4 bytes
    ASSERT_NO_FATAL_FAILURE(loginAndWait(user));
    EXPECT_EQ(service()->TopicPushService(), "TAVIO/TestApp/USERS/" + user + "/#");

    const auto announcement = pushServer_->waitForTopic("TAVIO/LOGIN");
    ASSERT_TRUE(announcement);
    EXPECT_NE(announcement->text().find(R"("userName":")" + user + R"(")"), std::string::npos);

    const std::string pushed = R"({"messageId":"ü1","content":"你好"})";
    tavio::test::wirePublish(broker_, "TAVIO/TestApp/USERS/" + user + "/inbox", pushed, 1);
    const auto messages = host_->waitFor("message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message->payloadLength(), static_cast<std::int32_t>(pushed.size()));

    const auto confirmation = pushServer_->waitForTopic("TAVIO/CONFIRM");
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->text(), receipt(*service()->md5clientID(), user, R"("ü1")"));
}

TEST_F(PushServiceTest, ConnectionLossIsPassedToTheHostAndNothingReconnects) {
    prepare();
    ASSERT_NO_FATAL_FAILURE(loginAndWait("alice"));
    broker_.kill();
    const auto losses = host_->waitFor("lost");
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].text, "Unknown");
    EXPECT_FALSE(service()->client()->isConnected());
}

// Before any login the client has no connection: sends and logouts are dropped without a word.
TEST_F(PushServiceTest, SendAndLogoutBeforeAnyLoginDoNothing) {
    prepare();
    const std::string text = R"({"x":1})";
    service()->sendReceiptMessage(MqttMessage::initWithMqttMessage(
        "TAVIO/CONFIRM", text.data(), static_cast<std::int32_t>(text.size()), 0, false, false));
    service()->logoutPushService();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(pushServer_->messages().empty());
    EXPECT_EQ(logCount("发送回执成功 - onSuccess") + logCount("发送回执失败 - onFailure"), 0u);
    EXPECT_TRUE(host_->calls("logout").empty());
}

}  // namespace
}  // namespace push_test
