// What a client does without any broker: URI building, the trace levels, requests that get no
// answer, and connects refused during the call.
#include <gtest/gtest.h>

#include "mqtt/MqttClient.h"
#include "tests/unit/mqtt/Recorders.h"

using namespace tavio::test;

namespace {

// formatHost only joins scheme, host and port. The port is printed as given, even -1, with no
// range check.
TEST(MqttClientUris, FormatHostPicksTheScheme) {
    EXPECT_EQ(MqttClient::formatHost("192.0.2.10", 1883, false), "tcp://192.0.2.10:1883");
    EXPECT_EQ(MqttClient::formatHost("192.0.2.10", 1883, true), "ssl://192.0.2.10:1883");
    EXPECT_EQ(MqttClient::formatHost("h", -1, false), "tcp://h:-1");
}

// In each case numHosts equals the URI count, which follows the shorter list: two hosts and one
// port give one URI, and a host with no port gives none.
TEST(MqttClientUris, ListHasOneUriPerHostPortPairAndAnEmptyEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::vector<std::int32_t> ports;
        bool ssl;
        std::vector<std::string> uris;
    };
    const Case cases[] = {
        {"one host", {"a"}, {1}, false, {"tcp://a:1", ""}},
        {"two hosts, one port", {"a", "b"}, {1}, false, {"tcp://a:1", ""}},
        {"three and three", {"a", "b", "c"}, {1, 2, 3}, false, {"tcp://a:1", "tcp://b:2", "tcp://c:3", ""}},
        {"tls", {"a", "b"}, {1, 2}, true, {"ssl://a:1", "ssl://b:2", ""}},
        {"no port", {"a"}, {}, false, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // array2charpp ends its list with an empty string, so the expected list is one longer than
        // numHosts.
        EXPECT_EQ(MqttClient::numHosts(c.hosts, c.ports), static_cast<std::int32_t>(c.uris.size() - 1));
        EXPECT_EQ(MqttClient::array2charpp(c.hosts, c.ports, c.ssl), c.uris);
    }
}

TEST(MqttClientTrace, EachLevelReachesItsMethodAndOtherLevelsNothing) {
    ScopedTrace trace;
    // Levels 0 to 4 map to debug, log, info, warn and error. The values -2, -1, 5 and 6 reach none
    // of them, so exactly five lines arrive, in order.
    for (int level = -2; level <= 6; ++level) MqttClient::trace(level, "level " + std::to_string(level));
    const auto lines = trace->lines.items();
    ASSERT_EQ(lines.size(), 5u);
    for (int level = 0; level <= 4; ++level) {
        EXPECT_EQ(lines[level].level, level);
        EXPECT_EQ(lines[level].text, "level " + std::to_string(level));
    }
}

TEST(MqttClientTrace, InitialisersTraceEntryAndExitAndReplaceTheBroker) {
    ScopedTrace trace;
    const auto client = MqttClient::create();
    // initWithHost returns the client itself, so calls can be chained.
    EXPECT_EQ(client->initWithHost("h", 1, "id"), client);
    // initWithHosts replaces the hosts, ports and client id set just before. Each initialiser
    // traces one entry line (>>) and one exit line (<<).
    client->initWithHosts({"a", "b"}, {1, 2}, "other");
    EXPECT_EQ(trace->texts(), (std::vector<std::string>{">>MqttClient::initWithHost", "<<MqttClient::initWithHost",
                                                         ">>MqttClient::initWithHosts", "<<MqttClient::initWithHosts"}));
    EXPECT_EQ(client->hostNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(client->ports(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(client->clientId(), "other");
    EXPECT_FALSE(client->cleanSession());
    EXPECT_FALSE(client->isConnected());
}

TEST(MqttClientNotConnected, RequestsTraceButAnswerNothing) {
    const auto client = MqttClient::create();
    client->initWithHost("127.0.0.1", 1, "id");
    // The trace is installed after initWithHost so only the request lines are recorded.
    ScopedTrace trace;
    const auto answers = std::make_shared<AnswerRecorder>();
    const auto message = MqttMessage::initWithMqttMessage("t", "x", 1, 0, false, false);

    // Before any connect, none of these four requests calls onSuccess or onFailure on the answer
    // object.
    client->subscribe("t", 1, InvocationContext::fromText("s"), answers);
    client->unsubscribe("t", InvocationContext::fromText("u"), answers);
    client->send(*message, InvocationContext::fromText("p"), answers);
    client->disconnectWithOptions(DisconnectOptions(), InvocationContext::fromText("d"), answers);

    EXPECT_EQ(trace->texts(),
              (std::vector<std::string>{">>MqttClient::subscribe", "<<MqttClient::subscribe",
                                        ">>MqttClient::unsubscribe", "<<MqttClient::unsubscribe",
                                        ">>MessagingClient::send",
                                        "MessagingClient::send Program error: myClient is null",
                                        "<<MessagingClient::send", ">>MessagingClient::disconnectWithOptions",
                                        "<<MessagingClient::disconnectWithOptions"}));
    // Of the four requests, only send traces an error, and it does so at level 4.
    EXPECT_TRUE(trace->has(4, "MessagingClient::send Program error: myClient is null"));
    EXPECT_TRUE(answers->answers.items().empty());
}

// Each refused connect calls onFailure exactly once, on the calling thread and during the call. It
// passes a negative library error code, a message with a fixed prefix and the caller's own
// context.
TEST(MqttClientRefusedConnect, AnswersOnceDuringTheCallWithACode) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::string clientId;
        std::shared_ptr<SSLOptions> ssl;
        std::int32_t code;
        std::string messageStart;
    };
    auto inMemoryKey = std::make_shared<SSLOptions>();
    // Setting both a private key and a certificate as bytes lets client creation succeed but makes
    // the connect step refuse the options.
    inMemoryKey->setPkey(std::vector<std::uint8_t>{0x30, 0x82});
    inMemoryKey->setX509(std::vector<std::uint8_t>{0x30, 0x82});
    const Case cases[] = {
        {"client id not UTF-8", {"127.0.0.1"}, "bad\xff", nullptr, -MQTTASYNC_BAD_UTF8_STRING,
         "Unable to create client for tcp://127.0.0.1:1: "},
        {"no broker", {}, "id", nullptr, -MQTTASYNC_NULL_PARAMETER, "Unable to create client: "},
        {"key held in memory", {"127.0.0.1"}, "id", inMemoryKey, -MQTTASYNC_BAD_MQTT_OPTION,
         "Unable to connect: a client key and certificate held in memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTrace trace;
        const auto client = MqttClient::create();
        // Every host gets port 1. An empty host list gives no broker URI, so creation fails with a
        // null-parameter code.
        client->initWithHosts(c.hosts, std::vector<std::int32_t>(c.hosts.size(), 1), c.clientId);
        ConnectOptions options;
        options.setSslProperties(c.ssl);
        const auto answers = std::make_shared<AnswerRecorder>();

        client->connectWithOptions(options, InvocationContext::fromText("ctx"), answers);

        const auto items = answers->answers.items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FALSE(items[0].success);
        EXPECT_EQ(items[0].code, c.code);
        // rfind at position 0 tests that the message starts with the expected prefix, and the
        // message is printed on failure.
        EXPECT_EQ(items[0].message.rfind(c.messageStart, 0), 0u) << items[0].message;
        EXPECT_EQ(items[0].context, InvocationContext::fromText("ctx"));
        // The answer must come on this thread, from inside connectWithOptions, not from a library
        // thread.
        EXPECT_EQ(items[0].thread, std::this_thread::get_id());
        // The level-4 trace line tells the two failure points apart: connect for the TLS case,
        // creation for the others.
        EXPECT_TRUE(trace->has(4, c.ssl ? "C client connect failed" : "C client create failed"));
        EXPECT_FALSE(client->isConnected());
    }
}

TEST(MqttClientTrace, NoReceiverMeansNoOutput) {
    // With the receiver cleared, trace calls inside the client find no receiver and must do
    // nothing.
    MqttClient::setTrace(nullptr);
    const auto client = MqttClient::create();
    client->initWithHost("h", 1, "id");
    client->subscribe("t", 0, {}, std::make_shared<AnswerRecorder>());  // must simply not crash
    SUCCEED();
}

}  // namespace

namespace {

// msgarrdFwdWithTopic hands a library message to the installed callbacks and returns 1. The topic
// becomes destinationName only if it is valid UTF-8; otherwise destinationName is empty.
TEST(MqttClientHandOff, ArrivedTopicIsTextOnlyWhenValidUtf8) {
    const auto client = MqttClient::create();
    const auto events = std::make_shared<EventRecorder>();
    client->setCallbacks(events);
    struct Case {
        const char* topic;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a/b", "a/b"},          {"\xe4\xb8\xad/\xf0\x9f\x98\x80", "\xe4\xb8\xad/\xf0\x9f\x98\x80"},
        {"\xff", std::nullopt},  {"\xc0\xaf", std::nullopt},  // overlong
        {"\xed\xa0\x80", std::nullopt},                        // surrogate
        {"\xe4\xb8", std::nullopt},                            // cut short
    };
    // The payload holds a zero byte, so its length must come from payloadlen, not from a
    // terminator.
    std::uint8_t payload[] = {'p', 0, 'q'};
    for (const Case& c : cases) {
        MQTTAsync_message message = MQTTAsync_message_initializer;
        message.payload = payload;
        message.payloadlen = 3;
        message.qos = 2;
        message.msgid = 4;
        message.dup = 1;
        // A topic length of 0 follows the Paho arrival-callback convention for a zero-terminated
        // topic.
        EXPECT_EQ(client->msgarrdFwdWithTopic(c.topic, 0, &message), 1);
        const auto arrived = events->events.items().back().message;
        // Rejected topics still produce an arrival, only without a destination name.
        EXPECT_EQ(arrived->destinationName(), c.expected) << c.topic;
        EXPECT_EQ(arrived->payloadLength(), 3);
        EXPECT_EQ(arrived->msgId(), 4);
        EXPECT_TRUE(arrived->isDuplicate());
    }
    // Exactly one arrival event per case, including the cases whose topic was refused as text.
    EXPECT_EQ(events->events.items().size(), std::size(cases));
}

}  // namespace
