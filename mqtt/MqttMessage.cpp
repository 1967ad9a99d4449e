/*
 * Holds one MQTT message whose payload is stored with one extra zero byte after it. payloadCString
 * can hand the bytes out as C text, while payload() and payloadLength() leave that byte out.
 * Messages are built from raw bytes, as the client does for arrivals, or from a JSON object that
 * toDictionary writes back in the same keys. For example the payload "hi" is stored as three bytes
 * 'h', 'i', 0 and reported with length 2.
 */
#include "mqtt/MqttMessage.h"

#include <stdexcept>

#include "platform/foundation/ConsoleLog.h"

namespace {

std::vector<std::uint8_t> zeroTerminatedCopy(const void* bytes, std::int32_t length) {
    // A null pointer is accepted only with length 0, which yields just the terminating zero.
    if (length < 0) throw std::invalid_argument("MqttMessage: negative payload length");
    if (length > 0 && bytes == nullptr) throw std::invalid_argument("MqttMessage: payload bytes missing");
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    std::vector<std::uint8_t> copy;
    copy.reserve(static_cast<std::size_t>(length) + 1);
    if (length > 0) copy.assign(first, first + length);
    copy.push_back(0);
    return copy;
}

}  // namespace

// Starts with only the terminator, keeping the invariant that bytes_ is never empty, so the size
// minus one in payload() cannot underflow.
MqttMessage::MqttMessage() : bytes_(1, 0) {}

std::shared_ptr<MqttMessage> MqttMessage::initWithMqttMessage(std::optional<std::string> destinationName,
                                                              const void* payload, std::int32_t length,
                                                              std::int32_t qos, bool retained, bool duplicate) {
    platform::foundation::consoleLog("In initWithMqttMessage");
    // Passes 0 as the message id.
    return initWithMqttMessage(std::move(destinationName), payload, length, 0, qos, retained, duplicate);
}

std::shared_ptr<MqttMessage> MqttMessage::initWithMqttMessage(std::optional<std::string> destinationName,
                                                              const void* payload, std::int32_t length,
                                                              std::int32_t msgId, std::int32_t qos, bool retained,
                                                              bool duplicate) {
    auto message = std::make_shared<MqttMessage>();
    message->destinationName_ = std::move(destinationName);
    message->bytes_ = zeroTerminatedCopy(payload, length);
    message->msgId_ = msgId;
    message->qos_ = qos;
    message->retained_ = retained;
    message->duplicate_ = duplicate;
    return message;
}

std::shared_ptr<MqttMessage> MqttMessage::initWithDictionary(const nlohmann::ordered_json& dictionary) {
    const auto integerAt = [&](const char* key) -> std::int64_t {
        const auto entry = dictionary.find(key);
        // A missing key or a non-number value reads as 0, so an object without "qos" gives QoS 0.
        return entry != dictionary.end() && entry->is_number() ? entry->get<std::int64_t>() : 0;
    };
    const auto flagAt = [&](const char* key) {
        const auto entry = dictionary.find(key);
        // Only a real JSON true counts; the number 1 or the string "true" reads as false.
        return entry != dictionary.end() && entry->is_boolean() && entry->get<bool>();
    };

    auto message = std::make_shared<MqttMessage>();
    const auto topic = dictionary.find("destinationName");
    // A missing or non-string destinationName leaves the message without a topic, which
    // toDictionary then refuses.
    if (topic != dictionary.end() && topic->is_string()) message->destinationName_ = topic->get<std::string>();
    message->qos_ = static_cast<std::int32_t>(integerAt("qos"));
    message->msgId_ = static_cast<std::int32_t>(integerAt("msgId"));
    message->retained_ = flagAt("retained");
    message->duplicate_ = flagAt("duplicate");

    std::vector<std::uint8_t> bytes;
    const auto payload = dictionary.find("payload");
    if (payload != dictionary.end() && payload->is_array()) {
        bytes.reserve(payload->size() + 1);
        for (const auto& element : *payload) {
            const std::int64_t value = element.is_number() ? element.get<std::int64_t>() : 0;
            // Only the low eight bits are kept: 300 becomes 44 and -1 becomes 255; a non-number
            // element becomes 0.
            bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
        }
    }
    bytes.push_back(0);
    message->bytes_ = std::move(bytes);
    return message;
}

nlohmann::ordered_json MqttMessage::toDictionary() const {
    if (!destinationName_) throw std::logic_error("MqttMessage: a message without a topic has no dictionary form");
    auto bytes = nlohmann::ordered_json::array();
    // Each byte is written as a number from 0 to 255, which initWithDictionary reads back
    // unchanged.
    for (const std::uint8_t byte : payload()) bytes.push_back(byte);
    return nlohmann::ordered_json{{"destinationName", *destinationName_},
                                  {"qos", qos_},
                                  {"msgId", msgId_},
                                  {"retained", retained_},
                                  {"duplicate", duplicate_},
                                  {"payload", std::move(bytes)}};
}

std::span<const std::uint8_t> MqttMessage::payload() const { return {bytes_.data(), bytes_.size() - 1}; }

// The text ends at the first zero byte; a payload 'a', 0, 'b' reads as "a".
const char* MqttMessage::payloadCString() const { return reinterpret_cast<const char*>(bytes_.data()); }

std::int32_t MqttMessage::payloadLength() const { return static_cast<std::int32_t>(bytes_.size() - 1); }

void MqttMessage::setDestinationName(std::optional<std::string> destinationName) {
    destinationName_ = std::move(destinationName);
}

void MqttMessage::setPayload(std::span<const std::uint8_t> bytes) {
    setPayload(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void MqttMessage::setPayload(std::string_view text) { setPayload(text.data(), static_cast<std::int32_t>(text.size())); }

// Every setter goes through zeroTerminatedCopy, so a negative length throws and the stored
// terminator is restored.
void MqttMessage::setPayload(const void* bytes, std::int32_t length) { bytes_ = zeroTerminatedCopy(bytes, length); }
