/*
 * Builds announcement bodies and turns them into MQTT messages by way of JsonWriter.
 */
#include "TavioSDK_MQTT_PushService/PushAnnouncement.h"

#include "TavioSDK_MQTT_PushService/JsonWriter.h"
#include "mqtt/MqttMessage.h"

namespace push_announcement {

nlohmann::ordered_json prefixObject(std::initializer_list<Member> members) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [name, value] : members) {
        // break, not continue: the members {a, none, c} give an object with a alone.
        if (!value) break;
        object[name] = *value;
    }
    return object;
}

std::shared_ptr<MqttMessage> jsonMessage(const std::string& topic, const nlohmann::ordered_json& body) {
    const std::optional<std::string> text = JsonWriter::write(body);
    // A body that JsonWriter refuses yields no message, and the callers shown then send nothing.
    if (!text) return nullptr;
    return MqttMessage::initWithMqttMessage(topic, text->data(), static_cast<std::int32_t>(text->size()), 0, false,
                                            false);
}

}  // namespace push_announcement
