#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// One MQTT application message. The message owns a copy of its payload bytes, always followed
// by one zero byte that the length does not count, so a text payload also reads as a C string.
class MqttMessage {
public:
    MqttMessage();

    // For outgoing messages; logs "In initWithMqttMessage". The caller's bytes are copied.
    static std::shared_ptr<MqttMessage> initWithMqttMessage(std::optional<std::string> destinationName,
                                                            const void* payload, std::int32_t length,
                                                            std::int32_t qos, bool retained, bool duplicate);
    // For arrived messages (with the library's message id); logs nothing.
    static std::shared_ptr<MqttMessage> initWithMqttMessage(std::optional<std::string> destinationName,
                                                            const void* payload, std::int32_t length,
                                                            std::int32_t msgId, std::int32_t qos, bool retained,
                                                            bool duplicate);
    // Reads "destinationName", "qos", "msgId", "retained", "duplicate" and "payload" (an array
    // of byte values, each cut to its low 8 bits); absent entries give none, 0 or false.
    static std::shared_ptr<MqttMessage> initWithDictionary(const nlohmann::ordered_json& dictionary);
    // Throws std::logic_error for a message without a topic, which has no dictionary form.
    nlohmann::ordered_json toDictionary() const;

    const std::optional<std::string>& destinationName() const { return destinationName_; }
    // payloadLength() bytes; the zero byte follows at payload().data()[payloadLength()].
    std::span<const std::uint8_t> payload() const;
    // The payload read as zero-terminated text (up to its first zero byte).
    const char* payloadCString() const;
    std::int32_t payloadLength() const;
    std::int32_t msgId() const { return msgId_; }
    std::int32_t qos() const { return qos_; }
    bool isRetained() const { return retained_; }
    bool isDuplicate() const { return duplicate_; }

    void setDestinationName(std::optional<std::string> destinationName);
    // Replaces the bytes and their count together.
    void setPayload(std::span<const std::uint8_t> bytes);
    void setPayload(std::string_view text);
    void setPayload(const void* bytes, std::int32_t length);
    void setMsgId(std::int32_t msgId) { msgId_ = msgId; }
    void setQos(std::int32_t qos) { qos_ = qos; }
    void setRetained(bool retained) { retained_ = retained; }

    bool operator==(const MqttMessage& other) const = default;

private:
    std::optional<std::string> destinationName_;
    std::vector<std::uint8_t> bytes_;  // payload plus the trailing zero byte
    std::int32_t msgId_ = 0;
    std::int32_t qos_ = 0;
    bool retained_ = false;
    bool duplicate_ = false;
};
