#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

class MqttMessage;

// An arrived MQTT message as the page and the console log see it. The payload is read as
// UTF-8 with undecodable bytes replaced by U+FFFD, so the page still learns that a message came.
// Valid text is viewed in place, not copied: a payload may be many megabytes. The view must not
// outlive the message.
class ArrivedMessageView {
public:
    explicit ArrivedMessageView(const MqttMessage& message);
    ArrivedMessageView(const ArrivedMessageView&) = delete;
    ArrivedMessageView& operator=(const ArrivedMessageView&) = delete;

    std::string_view payloadText() const { return payloadText_; }
    // Logs "<prefix>[<topic> QoS:<qos>] <payload>", followed by " [retained]" for a retained
    // message, written in parts.
    void logLine(std::string_view prefix) const;
    // {"destinationName", "payload", "qos", "retained", "duplicate"}.
    nlohmann::ordered_json dictionary() const;
    // The text under "content" when the payload's JSON top level is an object that has one.
    // Reuses the push service's reading of the same message when there is one; input nested too
    // deep counts as not JSON.
    std::optional<std::string> content() const;
    // For the log: 'the message on "<topic>"', followed by ' (messageId <id as JSON>)' when the
    // push service read one; both cut short when long.
    std::string subject() const;

private:
    const MqttMessage& message_;
    std::string repairedText_;  // only for a payload that is not valid UTF-8
    std::string_view payloadText_;
};
