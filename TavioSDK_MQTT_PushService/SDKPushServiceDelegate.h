#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MqttMessage;

// What the push service offers its own step callbacks: the work they must not do on the MQTT
// library's threads, queued by the service instead.
class SDKPushServiceDelegate {
public:
    virtual ~SDKPushServiceDelegate() = default;

    // Queues the message for sending on the service's client.
    virtual void sendReceiptMessage(std::shared_ptr<MqttMessage> message) { (void)message; }
    // Queues a disconnect of the service's client, after every send queued before it.
    virtual void disconnect() {}
    // Queues the subscribe of the user's topic, whose outcome finishes the login.
    virtual void subscribeWithLogin(const std::string& topic, std::int32_t qos) { (void)topic, (void)qos; }

protected:
    SDKPushServiceDelegate() = default;
};
