/*
 * Tests MqttMessage's two ways of construction and its dictionary form. initWithMqttMessage copies
 * the caller's bytes into an owned, zero-terminated buffer. toDictionary writes six entries in a
 * fixed order, with the payload as an array of byte numbers, and initWithDictionary reads them
 * back. When reading, out-of-range numbers are cut to bytes and absent entries take defaults, but
 * a message without a topic has no dictionary form. The defaults of ConnectOptions and SSLOptions
 * are checked as well.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mqtt/ConnectOptions.h"
#include "mqtt/MqttMessage.h"
#include "mqtt/SSLOptions.h"
#include "platform/foundation/ConsoleLog.h"

using nlohmann::ordered_json;

namespace {

// Copies the payload view into a vector so it can be compared with the expected bytes.
std::vector<std::uint8_t> bytesOf(const MqttMessage& message) {
    const auto payload = message.payload();
    return {payload.begin(), payload.end()};
}

TEST(MqttMessage, DictionaryRoundTripKeepsEveryField) {
    struct Case {
        const char* name;
        std::string topic;
        std::vector<std::uint8_t> payload;
        std::int32_t msgId, qos;
        bool retained, duplicate;
    };
    const Case cases[] = {
        {"empty payload", "a/b", {}, 0, 0, false, false},
        {"edge byte values", "t", {0, 255, 1, 254}, 7, 1, true, false},
        {"duplicate qos 2", "x/y/z", {'h', 'i'}, 65535, 2, false, true},
        {"utf-8 topic", "推送/消息", {0xe4, 0xb8, 0xad}, 1, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seven-argument overload takes topic, bytes, length, msgId, qos, retained and
        // duplicate, in that order.
        const auto original = MqttMessage::initWithMqttMessage(c.topic, c.payload.data(),
                                                               static_cast<std::int32_t>(c.payload.size()), c.msgId,
                                                               c.qos, c.retained, c.duplicate);
        const ordered_json dictionary = original->toDictionary();
        // The payload is written as one JSON array element per byte, so the empty payload gives an
        // empty array.
        EXPECT_EQ(dictionary["payload"].size(), c.payload.size());
        const auto back = MqttMessage::initWithDictionary(dictionary);
        EXPECT_EQ(*back, *original);
        // After the round trip the buffer still has a 0 one past the last byte, even for the empty
        // payload.
        EXPECT_EQ(back->payloadCString()[back->payloadLength()], '\0');
    }
}

TEST(MqttMessage, DictionaryFormHasTheSixEntriesInOrder) {
    const std::uint8_t bytes[] = {0, 255};
    const auto message = MqttMessage::initWithMqttMessage("t", bytes, 2, 9, 1, true, false);
    EXPECT_EQ(message->toDictionary().dump(),
              R"({"destinationName":"t","qos":1,"msgId":9,"retained":true,"duplicate":false,"payload":[0,255]})");
}

TEST(MqttMessage, DictionaryReadingCutsBytesAndDefaultsAbsentEntries) {
    struct Case {
        const char* json;
        std::optional<std::string> topic;
        std::vector<std::uint8_t> payload;
        std::int32_t qos, msgId;
        bool retained, duplicate;
    };
    const Case cases[] = {
        {R"({})", std::nullopt, {}, 0, 0, false, false},
        {R"({"destinationName":"t","payload":[300,-1,256]})", "t", {44, 255, 0}, 0, 0, false, false},
        {R"({"destinationName":"t","qos":2,"msgId":12,"retained":true,"duplicate":true})", "t", {}, 2, 12, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto message = MqttMessage::initWithDictionary(ordered_json::parse(c.json));
        EXPECT_EQ(message->destinationName(), c.topic);
        EXPECT_EQ(bytesOf(*message), c.payload);
        EXPECT_EQ(message->payloadLength(), static_cast<std::int32_t>(c.payload.size()));
        EXPECT_EQ(message->qos(), c.qos);
        EXPECT_EQ(message->msgId(), c.msgId);
        EXPECT_EQ(message->isRetained(), c.retained);
        EXPECT_EQ(message->isDuplicate(), c.duplicate);
    }
}

TEST(MqttMessage, WithoutTopicHasNoDictionaryForm) {
    // With no destinationName, toDictionary throws logic_error instead of writing an entry.
    EXPECT_THROW(MqttMessage::initWithDictionary(ordered_json::object())->toDictionary(), std::logic_error);
}

TEST(MqttMessage, OwnsAZeroTerminatedCopyOfTheCallersBytes) {
    std::string text = "你好, broker";
    const auto message =
        MqttMessage::initWithMqttMessage("t", text.data(), static_cast<std::int32_t>(text.size()), 0, false, false);
    // Overwriting the source afterwards shows that the message kept its own copy.
    text.assign(text.size(), 'x');
    EXPECT_STREQ(message->payloadCString(), "你好, broker");
    EXPECT_EQ(message->payloadLength(), static_cast<std::int32_t>(std::strlen("你好, broker")));
    // The six-argument overload takes no msgId and leaves it at 0.
    EXPECT_EQ(message->msgId(), 0);

    message->setPayload(std::string_view("ab"));
    EXPECT_EQ(message->payloadLength(), 2);
    // After setPayload the byte past the new end is again 0.
    EXPECT_EQ(message->payload().data()[2], 0);

    // A null pointer with a positive length and a negative length are both refused with
    // invalid_argument.
    EXPECT_THROW(MqttMessage::initWithMqttMessage("t", nullptr, 3, 0, false, false), std::invalid_argument);
    EXPECT_THROW(MqttMessage::initWithMqttMessage("t", "x", -1, 0, false, false), std::invalid_argument);
}

TEST(MqttMessage, OnlyTheOutgoingInitialiserLogs) {
    platform::foundation::ConsoleLog::Capture capture;
    // Only this six-argument initialiser writes to the console. The overload taking a msgId and
    // initWithDictionary write nothing.
    MqttMessage::initWithMqttMessage("t", "a", 1, 0, false, false);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"In initWithMqttMessage"});
    capture.clear();
    MqttMessage::initWithMqttMessage("t", "a", 1, 5, 0, false, false);
    MqttMessage::initWithDictionary(ordered_json::object());
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Options, NewObjectsHoldTheirDefaults) {
    // Connect options start with zero timeout and keep-alive, no clean session, no will, no TLS
    // and no credentials.
    const ConnectOptions connect;
    EXPECT_EQ(connect.timeout(), 0);
    EXPECT_FALSE(connect.cleanSession());
    EXPECT_EQ(connect.keepAliveInterval(), 0);
    EXPECT_EQ(connect.willMessage(), nullptr);
    EXPECT_EQ(connect.sslProperties(), nullptr);
    EXPECT_FALSE(connect.userName());
    EXPECT_FALSE(connect.password());

    const SSLOptions ssl;
    EXPECT_TRUE(ssl.enableServerCertAuth());  // checked unless a caller turns it off
    EXPECT_FALSE(ssl.enabledCipherSuites() || ssl.keyStore() || ssl.trustStore() || ssl.privateKey() ||
                 ssl.privateKeyPassword() || ssl.pkey() || ssl.x509());
}

}  // namespace
