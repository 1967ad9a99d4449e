/*
 * Turns the MQTT library's connection-wide events into bridge results for the page. Each handler
 * builds a JSON answer and passes it to `tell` with a copy of the current listener. A listener
 * replaced on the main thread meanwhile therefore affects only later events.
 */
#include "Classes/BrgClientCallback.h"

#include "Classes/ArrivedMessageView.h"
#include "Classes/TavioPushMessagePlugin.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_NotificationsManager.h"
#include "mqtt/MqttMessage.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/foundation/ConsoleLog.h"

using platform::bridge::BridgeResult;
using platform::foundation::consoleLog;

namespace {

// StatusOk with keep on; an empty listener reaches nothing. Any thread.
void tell(const BrgClientCallback::Listener& listener, nlohmann::ordered_json message) {
    // A listener with no plug-in drops the event silently. Its callback id is passed on as it is,
    // even when empty.
    if (!listener.plugin) return;
    BridgeResult result(BridgeResult::StatusOk, std::move(message));
    // Keep is on, so the page's callback stays registered for the events that follow.
    result.setKeep(true);
    listener.plugin->reportSuccess(result, listener.callbackId);
}

}  // namespace

// MQTT library thread.
void BrgClientCallback::onConnectionLost(const std::shared_ptr<MqttClient>&, const std::string& errorMessage) {
    // "errorCode" marks a disconnect the page asked for; a real loss carries only its cause.
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    // Only the exact text "OK" adds "errorCode"; BrgGeneralCallback's disconnect path passes that
    // text.
    if (errorMessage == "OK") answer["errorCode"] = 0;
    answer["errorMessage"] = errorMessage;
    tell(connectionLostListener(), std::move(answer));
}

// MQTT library thread.
void BrgClientCallback::onMessageArrived(const std::shared_ptr<MqttClient>&, const std::shared_ptr<MqttMessage>& message) {
    // A null message is ignored entirely: no log, no notification, no answer.
    if (!message) return;
    const ArrivedMessageView view(*message);
    view.logLine("-[BrgClientCallback onMessageArrived:message:]:117 - ");
    consoleLog("GeneralCallbacks - onMessageArrived!");
    // The notification and the vibration happen before the listener is looked up, so they happen
    // whether or not a listener is set.
    TavioSDK_NotificationsManager::createPresentNotificationWithSoundName(kNotificationSound, kNotificationTitle);
    TavioSDK_NotificationsManager::shake();
    tell(messageArrivedListener(), view.dictionary());
}

// MQTT library thread.
void BrgClientCallback::onMessageDelivered(const std::shared_ptr<MqttClient>&, std::int32_t messageId) {
    consoleLog("GeneralCallbacks - onMessageDelivered!");
    tell(messageDeliveredListener(), {{"messageId", messageId}});
}
