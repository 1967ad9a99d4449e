#include "TavioSDK_MQTT_PushService/Server_Push_Callback.h"

#include "TavioSDK_MQTT_PushService/PushAnnouncement.h"
#include "TavioSDK_MQTT_PushService/PushText.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "mqtt/MqttMessage.h"
#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

Server_Push_Callback::Server_Push_Callback(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate,
                                           std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate)
    : delegate_(std::move(delegate)), sdkdelegate_(std::move(sdkdelegate)) {}

// A failure anywhere, the host's own included, ends this message's handling without a receipt;
// the MQTT layer and the next message are not affected.
void Server_Push_Callback::onMessageArrived(const std::shared_ptr<MqttClient>&,
                                            const std::shared_ptr<MqttMessage>& message) {
    try {
        handleArrival(message);
    } catch (...) {
    }
}

void Server_Push_Callback::handleArrival(const std::shared_ptr<MqttMessage>& message) {
    const auto payload = push_text::decodeUtf8(message->payload());
    consoleLog("Server_Push_Callback payload :" + push_text::orNull(payload));
    consoleLog("-[Server_Push_Callback onMessageArrived:message:]:34 - [" +
               push_text::orNull(message->destinationName()) + " QoS:" + std::to_string(message->qos()) + "] " +
               push_text::orNull(payload) + (message->isRetained() ? " [retained]" : ""));
    consoleLog("Server_Push_Callback - onMessageArrived!");

    if (delegate_) delegate_->messagePushServiceCallback(message);

    if (!payload) return;
    auto parsed = stirngtoArrayOrNSDictionary(*payload);
    if (!parsed || !parsed->is_object()) return;
    const auto messageId = parsed->find("messageId");
    if (messageId == parsed->end()) return;
    // Moved, not copied: copying a JSON value recurses once per nesting level, and the sender
    // chooses the depth. The writer refuses anything deeper than it allows.
    sendReceipt(std::move(*messageId));
}

void Server_Push_Callback::sendReceipt(nlohmann::ordered_json messageId) {
    nlohmann::ordered_json receipt = nlohmann::ordered_json::object();
    if (const auto clientId = sdkdelegate_->md5clientID()) receipt["clientId"] = *clientId;
    receipt["tokenId"] = "";
    if (const auto userName = sdkdelegate_->userName()) receipt["userName"] = *userName;
    receipt["messageId"] = std::move(messageId);
    // A messageId the writer cannot write (too deep, say) gets no receipt.
    if (auto confirmation = push_announcement::jsonMessage("TAVIO/CONFIRM", receipt)) {
        sdkdelegate_->sendReceiptMessage(std::move(confirmation));
    }
}

void Server_Push_Callback::onConnectionLost(const std::shared_ptr<MqttClient>&, const std::string& errorMessage) {
    try {
        if (delegate_) delegate_->onConnectionLost(errorMessage);
    } catch (...) {
    }
}

std::optional<nlohmann::ordered_json> Server_Push_Callback::stirngtoArrayOrNSDictionary(const std::string& text) {
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}
