#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MqttClient;
class MqttMessage;

// Connection-wide events of one client, delivered on the MQTT library's threads one at a time,
// with the client whose connection produced them. Never call the MQTT layer from inside them;
// queue that work elsewhere.
class MqttCallbacks {
public:
    virtual ~MqttCallbacks() = default;

    virtual void onConnectionLost(const std::shared_ptr<MqttClient>& client, const std::string& errorMessage) {
        (void)client, (void)errorMessage;
    }
    virtual void onMessageArrived(const std::shared_ptr<MqttClient>& client,
                                  const std::shared_ptr<MqttMessage>& message) {
        (void)client, (void)message;
    }
    virtual void onMessageDelivered(const std::shared_ptr<MqttClient>& client, std::int32_t messageId) {
        (void)client, (void)messageId;
    }

protected:
    MqttCallbacks() = default;
};
