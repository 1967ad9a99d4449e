/*
 * Builds the page's and the console log's reading of one arrived MQTT message. The constructor
 * decides once whether the payload can be viewed in place or must be repaired into an owned
 * string. From then on every other method reads `payloadText_` and the same `message_` reference,
 * so the message has to outlive the view. `content` and `subject` use the push service's shared
 * reading of the message when it has one.
 */
#include "Classes/ArrivedMessageView.h"

#include <span>

#include "TavioSDK_MQTT_PushService/PushedPayload.h"
#include "mqtt/MqttMessage.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Utf8.h"

namespace {

// The JSON writer's replacing mode does the UTF-8 repair, and reading its output back gives the
// text.
std::string utf8ReplacingInvalidBytes(std::span<const std::uint8_t> bytes) {
    // Wrapping the raw bytes as a JSON string keeps them as they are until the dump.
    const nlohmann::json raw = std::string(bytes.begin(), bytes.end());
    // In replace mode the dump puts U+FFFD in place of each invalid sequence and does not throw.
    // Parsing that valid JSON back yields the repaired text, so "a" followed by the byte 0xFF
    // comes out as "a" followed by U+FFFD.
    const auto repaired = raw.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(repaired).get<std::string>();
}

// No copy: the view is only as long-lived as the bytes behind the span.
std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// When the payload is repaired, `payloadText_` points into this object's own `repairedText_`.
// Copying is deleted so that no copy is left pointing into another object's string.
ArrivedMessageView::ArrivedMessageView(const MqttMessage& message) : message_(message) {
    const auto bytes = message.payload();
    // The push service has checked the bytes already when it shares its reading.
    if (PushedPayload::sharedReading(message) || platform::foundation::Utf8::isValid(bytes)) {
        payloadText_ = asText(bytes);
    } else {
        repairedText_ = utf8ReplacingInvalidBytes(bytes);
        payloadText_ = repairedText_;
    }
}

void ArrivedMessageView::logLine(std::string_view prefix) const {
    const auto& topic = message_.destinationName();
    const std::string qos = std::to_string(message_.qos());
    platform::foundation::consoleLog({prefix, "[", topic ? std::string_view(*topic) : "(null)", " QoS:", qos, "] ",
                                      payloadText_, message_.isRetained() ? " [retained]" : ""});
}

// Built member by member: an initialiser list would copy the payload once more.
nlohmann::ordered_json ArrivedMessageView::dictionary() const {
    const auto& topic = message_.destinationName();
    nlohmann::ordered_json dictionary = nlohmann::ordered_json::object();
    // A missing topic is stored as JSON null, not left out, so the key is always present.
    dictionary["destinationName"] = topic ? nlohmann::ordered_json(*topic) : nlohmann::ordered_json();
    // This is the one copy of the payload that the dictionary makes.
    dictionary["payload"] = std::string(payloadText_);
    dictionary["qos"] = message_.qos();
    dictionary["retained"] = message_.isRetained();
    dictionary["duplicate"] = message_.isDuplicate();
    return dictionary;
}

std::string ArrivedMessageView::subject() const {
    // The topic and the messageId are each cut to their first 120 bytes. The cut can split a
    // multi-byte UTF-8 sequence, and the replacing dump below turns that broken tail into U+FFFD
    // instead of throwing.
    constexpr std::size_t kShown = 120;
    const auto& topic = message_.destinationName();
    std::string text = "the message on " + (topic ? nlohmann::json(topic->substr(0, kShown)).dump(
                                                        -1, ' ', false, nlohmann::json::error_handler_t::replace)
                                                  : std::string("(null)"));
    const PushedPayload* shared = PushedPayload::sharedReading(message_);
    if (shared && shared->messageId()) {
        const auto& id = *shared->messageId();
        // A 130-byte id shows its first 120 bytes followed by "...)". An id of 120 bytes or fewer
        // ends with ")" alone.
        text.append(" (messageId ").append(id.substr(0, kShown)).append(id.size() > kShown ? "...)" : ")");
    }
    return text;
}

std::optional<std::string> ArrivedMessageView::content() const {
    if (const PushedPayload* shared = PushedPayload::sharedReading(message_)) return shared->content();
    // Without a shared reading, the payload text (repaired or in place) is parsed again here on
    // every call.
    return PushedPayload::read(payloadText_).content();
}
