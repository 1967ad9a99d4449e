/*
 * Forwards a connection's events to the host delegate. A lost connection passes on its error text.
 * An arriving message is logged with its topic, QoS, payload text and retained flag, then handed
 * over whole. Delivery receipts are only logged. No handler uses its client argument, so one
 * instance can serve any connection.
 */
#include "TavioSDK_MQTT_PushService/GeneralCallbacks.h"

#include "TavioSDK_MQTT_PushService/PushText.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_PushServiceDelegate.h"
#include "mqtt/MqttMessage.h"
#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

GeneralCallbacks::GeneralCallbacks(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void GeneralCallbacks::onConnectionLost(const std::shared_ptr<MqttClient>&, const std::string& errorMessage) {
    if (delegate_) delegate_->onConnectionLost(errorMessage);
}

void GeneralCallbacks::onMessageArrived(const std::shared_ptr<MqttClient>&,
                                        const std::shared_ptr<MqttMessage>& message) {
    // The payload is decoded only for the log line; the delegate receives the message itself,
    // payload untouched.
    const auto payload = push_text::decodeUtf8(message->payload());
    consoleLog("-[GeneralCallbacks onMessageArrived:message:]:405 - [" + push_text::orNull(message->destinationName()) +
               " QoS:" + std::to_string(message->qos()) + "] " + push_text::orNull(payload) +
               (message->isRetained() ? " [retained]" : ""));
    consoleLog("GeneralCallbacks - onMessageArrived!");
    if (delegate_) delegate_->onMessageArrived(message);
}

void GeneralCallbacks::onMessageDelivered(const std::shared_ptr<MqttClient>&, std::int32_t) {
    consoleLog("GeneralCallbacks - onMessageDelivered!");
}
