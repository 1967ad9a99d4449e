/*
 * Handles arrivals on the push connection. Each message is logged, a UTF-8 payload is read once as
 * JSON, and the message goes to the host, if any, with that reading shared on the thread. A JSON
 * object carrying "messageId" then gets a receipt. The receipt text is written by hand and queued
 * through the service with the connection the message came on. Both callbacks catch every
 * exception, so nothing escapes into the MQTT library.
 */
#include "TavioSDK_MQTT_PushService/Server_Push_Callback.h"

#include <charconv>

#include "TavioSDK_MQTT_PushService/JsonWriter.h"
#include "TavioSDK_MQTT_PushService/PushText.h"
#include "TavioSDK_MQTT_PushService/PushedPayload.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "mqtt/MqttMessage.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Utf8.h"

using platform::foundation::consoleLog;

namespace {

constexpr std::string_view kAbsent = "(null)";

// "clientId", "tokenId", "userName", "messageId" in that order, an absent value's member left
// out; written straight into one buffer. The id is already JSON text.
std::optional<std::string> receiptText(const std::optional<std::string>& clientId,
                                       const std::optional<std::string>& userName, std::string_view messageIdJson) {
    // A set clientId or userName that is not valid UTF-8 yields none, and sendReceipt then sends
    // nothing.
    if ((clientId && !platform::foundation::Utf8::isValid(*clientId)) || (userName && !platform::foundation::Utf8::isValid(*userName))) {
        return std::nullopt;
    }
    std::string text;
    // The 64 covers the fixed keys, quotes and commas; the names and the id add their own lengths.
    text.reserve(64 + (clientId ? clientId->size() : 0) + (userName ? userName->size() : 0) + messageIdJson.size());
    text += '{';
    if (clientId) {
        text += "\"clientId\":";
        JsonWriter::appendQuoted(text, *clientId);
        text += ',';
    }
    // tokenId is always written, empty. Example: clientId "c", no userName and id 7 give
    // {"clientId":"c","tokenId":"","messageId":7}.
    text += "\"tokenId\":\"\",";
    if (userName) {
        text += "\"userName\":";
        JsonWriter::appendQuoted(text, *userName);
        text += ',';
    }
    text += "\"messageId\":";
    text += messageIdJson;
    text += '}';
    return text;
}

}  // namespace

Server_Push_Callback::Server_Push_Callback(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate,
                                           std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate)
    : delegate_(std::move(delegate)), sdkdelegate_(std::move(sdkdelegate)) {}

// A failure anywhere, the host's own included, ends this message's handling without a receipt;
// the MQTT layer and the next message are not affected.
void Server_Push_Callback::onMessageArrived(const std::shared_ptr<MqttClient>& client,
                                            const std::shared_ptr<MqttMessage>& message) {
    try {
        handleArrival(client, message);
    } catch (...) {
    }
}

// The payload is read once, before the host sees it, and the host may reuse that reading. The
// host is still called before the receipt is made.
void Server_Push_Callback::handleArrival(const std::shared_ptr<MqttClient>& client,
                                         const std::shared_ptr<MqttMessage>& message) {
    const auto bytes = message->payload();
    const bool isText = platform::foundation::Utf8::isValid(bytes);
    // A payload that is not UTF-8 is logged as "(null)" and never read, so the host finds no
    // shared reading and no receipt follows.
    const std::string_view text = isText ? std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
                                         : kAbsent;
    const auto& topic = message->destinationName();
    // Twelve chars fit any 32-bit value with its sign.
    char qos[12];
    const auto qosEnd = std::to_chars(qos, qos + sizeof qos, message->qos()).ptr;

    consoleLog({"Server_Push_Callback payload :", text});
    consoleLog({"-[Server_Push_Callback onMessageArrived:message:]:34 - [", topic ? std::string_view(*topic) : kAbsent,
                " QoS:", std::string_view(qos, static_cast<std::size_t>(qosEnd - qos)), "] ", text,
                message->isRetained() ? " [retained]" : ""});
    consoleLog("Server_Push_Callback - onMessageArrived!");

    std::optional<PushedPayload> reading;
    // A text that is not JSON still yields a default reading, which is not an object.
    if (isText) reading = PushedPayload::read(text);

    if (delegate_) {
        // The Sharing ends with this block, before the receipt, so sharedReading gives null again
        // once the host returns.
        const PushedPayload::Sharing sharing(*message, reading ? &*reading : nullptr);
        delegate_->messagePushServiceCallback(message);
    }

    // The receipt goes out even with no host. An object whose messageId exists but was nested too
    // deep to write back gets no receipt.
    if (!reading || !reading->isObject() || !reading->messageId()) return;
    sendReceipt(client, *reading->messageId());
}

void Server_Push_Callback::sendReceipt(const std::shared_ptr<MqttClient>& client, std::string_view messageIdJson) {
    // A set receipt user, even one set to none, wins over the service's current user name.
    const auto text = receiptText(sdkdelegate_->md5clientID(),
                                  receiptUserName_ ? *receiptUserName_ : sdkdelegate_->userName(), messageIdJson);
    if (!text) return;
    sdkdelegate_->sendReceiptMessage(MqttMessage::initWithMqttMessage("TAVIO/CONFIRM", text->data(),
                                                                      static_cast<std::int32_t>(text->size()), 0,
                                                                      false, false),
                                     client);
}

void Server_Push_Callback::onConnectionLost(const std::shared_ptr<MqttClient>&, const std::string& errorMessage) {
    try {
        if (delegate_) delegate_->onConnectionLost(errorMessage);
    } catch (...) {
    }
}

std::optional<nlohmann::ordered_json> Server_Push_Callback::stirngtoArrayOrNSDictionary(const std::string& text) {
    // With exceptions turned off, bad text gives a discarded value instead of throwing.
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}
