#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

class MqttMessage;

// The JSON messages the push service publishes on its own behalf.
namespace push_announcement {

using Member = std::pair<const char*, std::optional<std::string>>;

// The members in order, up to the first absent value: it and every member after it are left
// out, as the push server has always received them.
nlohmann::ordered_json prefixObject(std::initializer_list<Member> members);

// A QoS 0, not retained message to topic carrying the JSON text of body; none when the body
// cannot be written as JSON.
std::shared_ptr<MqttMessage> jsonMessage(const std::string& topic, const nlohmann::ordered_json& body);

}  // namespace push_announcement
