#include "Classes/ArrivedMessageView.h"

#include <span>

#include "TavioSDK_MQTT_PushService/PushText.h"
#include "TavioSDK_MQTT_PushService/PushedPayload.h"
#include "mqtt/MqttMessage.h"

namespace {

// Valid text is taken as it is; otherwise the JSON writer's replacing mode does the UTF-8
// repair, and reading its output back gives the text.
std::string utf8ReplacingInvalidBytes(std::span<const std::uint8_t> bytes) {
    if (push_text::isUtf8(bytes)) return std::string(bytes.begin(), bytes.end());
    const nlohmann::json raw = std::string(bytes.begin(), bytes.end());
    const auto repaired = raw.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(repaired).get<std::string>();
}

}  // namespace

ArrivedMessageView::ArrivedMessageView(const MqttMessage& message)
    : message_(message), payloadText_(utf8ReplacingInvalidBytes(message.payload())) {}

std::string ArrivedMessageView::logLine() const {
    const auto& topic = message_.destinationName();
    return "[" + (topic ? *topic : std::string("(null)")) + " QoS:" + std::to_string(message_.qos()) + "] " +
           payloadText_ + (message_.isRetained() ? " [retained]" : "");
}

nlohmann::ordered_json ArrivedMessageView::dictionary() const {
    const auto& topic = message_.destinationName();
    return {{"destinationName", topic ? nlohmann::ordered_json(*topic) : nlohmann::ordered_json()},
            {"payload", payloadText_},
            {"qos", message_.qos()},
            {"retained", message_.isRetained()},
            {"duplicate", message_.isDuplicate()}};
}

std::optional<std::string> ArrivedMessageView::content() const {
    if (const PushedPayload* shared = PushedPayload::sharedReading(message_)) return shared->content();
    return PushedPayload::read(payloadText_).content();
}
