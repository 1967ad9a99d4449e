/*
 * Checks how ArrivedMessageView presents a received MQTT message, both as one log line and as the
 * dictionary passed on. Payload bytes that are not valid UTF-8 must become replacement characters,
 * while the rest of the text is kept.
 */
#include <gtest/gtest.h>

#include "Classes/ArrivedMessageView.h"
#include "mqtt/MqttMessage.h"
#include "platform/foundation/ConsoleLog.h"

using nlohmann::ordered_json;

namespace {

// Builds a message from its text parts, passing the payload bytes with their length as a 32-bit
// count.
std::shared_ptr<MqttMessage> arrived(const std::string& topic, const std::string& payload, int qos, bool retained,
                                     bool duplicate = false) {
    return MqttMessage::initWithMqttMessage(topic, payload.data(), static_cast<std::int32_t>(payload.size()), 3, qos,
                                            retained, duplicate);
}

TEST(ArrivedMessageViewTest, ShowsTopicPayloadQosAndFlags) {
    const auto message = arrived("a/b", "中文", 1, true, true);
    const ArrivedMessageView view(*message);
    platform::foundation::ConsoleLog::Capture log;
    view.logLine("prefix - ");
    ArrivedMessageView(*arrived("t", "", 0, false)).logLine("");
    // An empty payload still gives the bracketed topic and QoS with a trailing space. The retained
    // tag appears only when the flag is set, and the duplicate flag never shows in the line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"prefix - [a/b QoS:1] 中文 [retained]", "[t QoS:0] "}));
    // Comparing dumps also checks key order, since ordered_json keeps insertion order.
    EXPECT_EQ(view.dictionary().dump(),
              ordered_json({{"destinationName", "a/b"}, {"payload", "中文"}, {"qos", 1}, {"retained", true},
                            {"duplicate", true}})
                  .dump());
}

TEST(ArrivedMessageViewTest, UndecodableBytesBecomeReplacementCharacters) {
    // A lone continuation byte, a truncated sequence, an overlong form and a bare 0xFF; the
    // valid text around them and an embedded zero byte stay as they are.
    const std::string payload = std::string("ok\x80") + "\xE4\xB8" + "|\xC0\xAF|" + std::string(1, '\0') + "\xFF" + "中";
    const ArrivedMessageView view(*arrived("t", payload, 0, false));
    const std::string text(view.payloadText());
    // EF BF BD is the UTF-8 encoding of U+FFFD, the replacement character.
    EXPECT_TRUE(text.starts_with("ok\xEF\xBF\xBD")) << text;
    EXPECT_TRUE(text.ends_with(std::string(1, '\0') + "\xEF\xBF\xBD" + "中")) << text;
    // dump throws on invalid UTF-8 by default, so passing here proves that no bad byte survived.
    EXPECT_NO_THROW((void)ordered_json(text).dump()) << "the text is valid UTF-8";
}

}  // namespace
