#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TavioSDK_MQTT_PushService/PendingLogouts.h"

class MqttClient;
class MqttMessage;

// What the push service offers its own step callbacks: the work they must not do on the MQTT
// library's threads, queued by the service instead.
class SDKPushServiceDelegate {
public:
    virtual ~SDKPushServiceDelegate() = default;

    // Queues the message for sending on the service's client.
    virtual void sendReceiptMessage(std::shared_ptr<MqttMessage> message) { (void)message; }
    // Queues the message for sending on the given connection, whichever client the service has
    // by the time it is sent.
    virtual void sendReceiptMessage(std::shared_ptr<MqttMessage> message, std::shared_ptr<MqttClient> connection) {
        (void)message, (void)connection;
    }
    // Queues a disconnect of the logout's connection, after every send queued before it; the
    // logout is finished once that connection has closed.
    virtual void disconnect(std::shared_ptr<PendingLogouts::Logout> logout) { (void)logout; }
    // Queues the subscribe of the user's topic on the login's connection, whose outcome finishes
    // the login; nothing when a later login has replaced that connection meanwhile.
    virtual void subscribeWithLogin(const std::string& topic, std::int32_t qos, std::shared_ptr<MqttClient> connection) {
        (void)topic, (void)qos, (void)connection;
    }

protected:
    SDKPushServiceDelegate() = default;
};
