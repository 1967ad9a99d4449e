// The page's own MQTT clients through the plug-in's actions against a real mosquitto.
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio/AudioServices.h"
#include "platform/uikit/Application.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/WirePublisher.h"
#include "tests/support/WireSubscriber.h"
#include "tests/support/PushPluginDriver.h"

namespace plugin_test {
namespace {

using tavio::test::MosquittoBroker;
using tavio::test::WireSubscriber;

// JSON null fills the argument slots that are left unset.
const ordered_json null = nullptr;

// connect's arguments: time-out 1 minute, clean session, keep-alive 60 s, plain TCP.
ordered_json connectArgs(const std::string& handle, const ordered_json& context) {
    // The context in the last slot is handed back with the connect answer. Slot 7 is 0 here, while
    // connectedClient passes 1 there together with a key password.
    return {handle, 1, true, null, null, 60, null, 0, null, context};
}

// Builds a message in the same JSON shape the arrived listener reports.
ordered_json outgoing(const std::string& topic, const std::string& payload, int qos) {
    return {{"destinationName", topic}, {"payload", payload}, {"qos", qos}, {"retained", false}, {"duplicate", false}};
}

class PluginMqttClientTest : public ::testing::Test {
protected:
    // A client for the broker with all three listeners recorded, connected.
    std::string connectedClient() {
        const auto handle = driver_.getClient(MosquittoBroker::host(), broker_.port());
        // Each listener's results are recorded under its own id. Registering a listener already
        // yields one result, so later waits ask for two results and read index 1.
        driver_.execute("setOnMessageArrivedCallback", {handle}, "arrived");
        driver_.execute("setOnMessageDeliveredCallback", {handle}, "delivered");
        driver_.execute("setOnConnectionLostCallback", {handle}, "lost");
        // A certificate check and key password (arguments 7 and 8) leave the connection plain TCP.
        driver_.execute("connect", {handle, 1, true, null, null, 60, null, 1, "key password", {{"client", handle}}},
                        "connect");
        const auto connected = driver_.waitForResults("connect");
        // result(1, ..., false) is status 1 with keepCallback false, carrying the context back as
        // invocationContext.
        EXPECT_EQ(connected, std::vector<ordered_json>{result(1, {{"invocationContext", {{"client", handle}}}}, false)});
        const auto options = driver_.plugin()->opts();
        // The page's 1 minute in argument 1 becomes a 60-second time-out.
        EXPECT_EQ(options->timeout(), 60) << "the page gives minutes";
        EXPECT_EQ(options->keepAliveInterval(), 60);
        EXPECT_TRUE(options->cleanSession());
        EXPECT_EQ(options->sslProperties(), nullptr);
        return handle;
    }

    MosquittoBroker broker_;
    PushPluginDriver driver_;
};

TEST_F(PluginMqttClientTest, AConnectedClientSubscribesReceivesSendsAndDisconnects) {
    const auto handle = connectedClient();
    const auto page = TavioPushMessagePlugin::clientForHandle(handle);
    ASSERT_TRUE(page && page->isConnected());

    // A connect on the connected client is answered during the action.
    driver_.execute("connect", connectArgs(handle, "again"), "connect-again");
    EXPECT_EQ(driver_.resultsFor("connect-again"),
              std::vector<ordered_json>{result(1, {{"invocationContext", "again"}}, false)});

    const ordered_json subscribeContext = {{"topic", "room/#"}, {"list", {1, 2}}};
    driver_.execute("subscribe", {handle, "room/#", 1, subscribeContext}, "subscribe");
    EXPECT_EQ(driver_.waitForResults("subscribe"),
              std::vector<ordered_json>{result(1, {{"invocationContext", subscribeContext}}, false)});

    tavio::test::wirePublish(broker_, "room/1", std::string("中文"), 1);
    // Index 0 is the listener's own registration result. The arrival is at index 1 and keeps its
    // callback.
    const auto arrived = driver_.waitForResults("arrived", 2);
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[1], result(1,
                                 {{"destinationName", "room/1"}, {"payload", "中文"}, {"qos", 1}, {"retained", false},
                                  {"duplicate", false}},
                                 true));
    // The arrival also presents a local notification with this alert text and sound. waitUntil
    // keeps checking until it appears.
    ASSERT_TRUE(waitUntil([] {
        const auto presented = platform::uikit::Application::shared().presentedLocalNotifications();
        return !presented.empty() && presented.back().alertBody == "新消息" && presented.back().soundName == "sub.caf";
    }));

    // Payload lengths are UTF-8 byte counts; the answer is handed over before the action returns.
    WireSubscriber peer(broker_, {"out/#"});
    // 中文 is two three-byte characters, so its payload is 6 bytes.
    for (const auto& [payload, bytes] : std::vector<std::pair<std::string, std::size_t>>{{"abc", 3}, {"中文", 6}}) {
        const std::string id = "send-" + payload;
        driver_.execute("send", {handle, outgoing("out/" + payload, payload, 1), {}}, id);
        EXPECT_EQ(driver_.resultsFor(id), std::vector<ordered_json>{result(1, "OK", false)});
        const auto seen = peer.waitForTopic("out/" + payload);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->payload.size(), bytes);
        EXPECT_EQ(seen->text(), payload);
    }
    // Both QoS 1 sends complete their delivery flow.
    const auto delivered = driver_.waitForResults("delivered", 3);
    ASSERT_EQ(delivered.size(), 3u);
    for (std::size_t index = 1; index < 3; ++index) {
        EXPECT_GT(delivered[index]["message"]["messageId"].get<int>(), 0);
        EXPECT_EQ(delivered[index]["keepCallback"], true);
    }

    driver_.execute("unsubscribe", {handle, "room/#", "ctx"}, "unsubscribe");
    EXPECT_EQ(driver_.waitForResults("unsubscribe"),
              std::vector<ordered_json>{result(1, {{"invocationContext", "ctx"}}, false)});

    // The disconnect action records no answer of its own. The lost listener reports it instead,
    // with errorCode 0 and "OK".
    driver_.execute("disconnect", {handle, 1, {{"mine", true}}}, "disconnect");
    const auto lost = driver_.waitForResults("lost", 2);
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[1], result(1, {{"errorCode", 0}, {"errorMessage", "OK"}}, true));
    EXPECT_TRUE(driver_.resultsFor("disconnect").empty());
    EXPECT_FALSE(page->isConnected());
}

TEST_F(PluginMqttClientTest, AFailedConnectIsAnsweredWithCodeTextAndContext) {
    // Nothing listens on the free port, so the connect fails.
    const auto handle = driver_.getClient(MosquittoBroker::host(), tavio::test::freeLoopbackPort());
    driver_.execute("connect", connectArgs(handle, {{"try", 1}}), "connect");
    const auto answer = driver_.waitForResults("connect");
    ASSERT_EQ(answer.size(), 1u);
    // The failure has status 9, and its message holds exactly three keys: text, error code and
    // context.
    EXPECT_EQ(answer[0]["status"], 9);
    EXPECT_EQ(answer[0]["keepCallback"], false);
    const auto& message = answer[0]["message"];
    EXPECT_EQ(message.size(), 3u);
    EXPECT_TRUE(message["message"].is_string());
    EXPECT_TRUE(message["errorcode"].is_number_integer());
    EXPECT_EQ(message["invocationContext"], (ordered_json{{"try", 1}}));
}

TEST_F(PluginMqttClientTest, ALostBrokerIsReportedAsUnknownOnTheConnectionLostListener) {
    connectedClient();
    // Killing the broker must reach the lost listener within 10 s, with only an errorMessage of
    // "Unknown".
    broker_.kill();
    const auto lost = driver_.waitForResults("lost", 2, std::chrono::seconds(10));
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[1], result(1, {{"errorMessage", "Unknown"}}, true));
}

// Topics the wire cannot carry (over 65,535 UTF-8 bytes, or holding a zero byte) are refused
// at once like any refused request, and nothing of them reaches another subscriber.
TEST_F(PluginMqttClientTest, TopicsTheWireCannotCarryAreRefusedAndTheConnectionStaysUp) {
    const auto handle = connectedClient();
    WireSubscriber peer(broker_, {"#"});
    std::string twoByteCharacters;
    for (int i = 0; i < 32768; ++i) twoByteCharacters += "\xc3\xa9";
    // The first two topics are 65,548 bytes each, the two-byte run is 65,536 bytes, and the last
    // is 18 bytes with a zero byte at index 10.
    const std::vector<std::string> topics{std::string(65536, 'A') + "victim/topic",
                                          "victim/topic" + std::string(65536, 'A'), twoByteCharacters,
                                          std::string("real/topic\0ignored", 18)};
    const std::string rc = ", rc -5";
    for (std::size_t index = 0; index < topics.size(); ++index) {
        SCOPED_TRACE(index);
        const std::string id = std::to_string(index);
        const ordered_json context = {{"case", index}};
        // Each refusal is among the results execute returns, so it was given during the action.
        // The send refusal carries no context, while the subscribe and unsubscribe refusals hand
        // theirs back.
        EXPECT_EQ(driver_.execute("send", {handle, outgoing(topics[index], "x", 1), context}, "send" + id).at(0)["result"],
                  result(9, {{"message", "Error sending topic or message" + rc}, {"errorcode", -1}}, false));
        EXPECT_EQ(driver_.execute("subscribe", {handle, topics[index], 1, context}, "subscribe" + id).at(0)["result"],
                  result(9,
                         {{"message", "Error subscribing to topic filter" + rc}, {"errorcode", -1},
                          {"invocationContext", context}},
                         false));
        EXPECT_EQ(driver_.execute("unsubscribe", {handle, topics[index], context}, "unsubscribe" + id).at(0)["result"],
                  result(9,
                         {{"message", "Error unsubscribing from topic filter" + rc}, {"errorcode", -1},
                          {"invocationContext", context}},
                         false));
    }

    // One connection's messages arrive in order: once this one is in, nothing went before it.
    driver_.execute("send", {handle, outgoing("after/refusals", "x", 1), {}}, "after");
    EXPECT_EQ(driver_.resultsFor("after"), std::vector<ordered_json>{result(1, "OK", false)});
    ASSERT_TRUE(peer.waitForTopic("after/refusals"));
    EXPECT_EQ(peer.messages().size(), 1u);
    EXPECT_TRUE(TavioPushMessagePlugin::clientForHandle(handle)->isConnected());
    // The lost listener holds only its registration result, so the connection was never lost.
    EXPECT_EQ(driver_.resultsFor("lost").size(), 1u) << "only the listener's own answer";
}

// Requests are made on a handle that names no client, on a client that never connected, and on the
// push service before login. None of them may answer or put anything on the wire.
TEST_F(PluginMqttClientTest, RequestsWithoutAClientOrAConnectionNeverAnswer) {
    const std::string unknown = "tcp://127.0.0.1:1:velmatro001";
    const auto idle = driver_.getClient(MosquittoBroker::host(), broker_.port());  // never connected
    WireSubscriber peer(broker_, {"#"});
    const std::vector<std::pair<const char*, ordered_json>> commands{
        {"connect", connectArgs(unknown, {})},
        {"disconnect", {unknown, 1, ordered_json::object()}},
        {"subscribe", {unknown, "a", 0, {}}},
        {"unsubscribe", {unknown, "a", {}}},
        {"send", {unknown, outgoing("a", "x", 0), {}}},
        {"subscribe", {idle, "a", 0, {}}},
        {"unsubscribe", {idle, "a", {}}},
        {"send", {idle, outgoing("a", "x", 0), {}}},
        // the push service's client before any push login
        {"subscribeTopic", {"a", 0, {}}},
        {"unsubscribeTopic", {"a", {}}},
        {"sendInfo", {outgoing("a", "x", 0), {}}},
    };
    for (std::size_t index = 0; index < commands.size(); ++index) {
        driver_.execute(commands[index].first, commands[index].second, "silent" + std::to_string(index));
    }
    // A live request on the same broker goes through meanwhile; the silent ones stay silent.
    connectedClient();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (std::size_t index = 0; index < commands.size(); ++index) {
        EXPECT_TRUE(driver_.resultsFor("silent" + std::to_string(index)).empty()) << commands[index].first;
    }
    EXPECT_TRUE(peer.messages().empty());
}

}  // namespace
}  // namespace plugin_test
