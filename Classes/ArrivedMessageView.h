#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class MqttMessage;

// An arrived MQTT message as the page and the console log see it. The payload is read as
// UTF-8 with undecodable bytes replaced by U+FFFD, so the page still learns that a message came.
class ArrivedMessageView {
public:
    explicit ArrivedMessageView(const MqttMessage& message);

    const std::string& payloadText() const { return payloadText_; }
    // "[<topic> QoS:<qos>] <payload>", followed by " [retained]" for a retained message.
    std::string logLine() const;
    // {"destinationName", "payload", "qos", "retained", "duplicate"}.
    nlohmann::ordered_json dictionary() const;
    // The text under "content" when the payload's JSON top level is an object that has one.
    // Reuses the push service's reading of the same message when there is one; input nested too
    // deep counts as not JSON.
    std::optional<std::string> content() const;

private:
    const MqttMessage& message_;
    std::string payloadText_;
};
