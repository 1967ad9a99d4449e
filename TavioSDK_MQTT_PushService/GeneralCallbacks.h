#pragma once

#include <memory>

#include "mqtt/MqttCallbacks.h"

class TavioSDK_PushServiceDelegate;

// The events of a connection made by the direct connect: arriving messages and losses go to
// the host's optional methods; no receipts. Runs on the MQTT library's threads.
class GeneralCallbacks : public MqttCallbacks {
public:
    explicit GeneralCallbacks(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate);

    void onConnectionLost(const std::shared_ptr<MqttClient>& client, const std::string& errorMessage) override;
    void onMessageArrived(const std::shared_ptr<MqttClient>& client,
                          const std::shared_ptr<MqttMessage>& message) override;
    void onMessageDelivered(const std::shared_ptr<MqttClient>& client, std::int32_t messageId) override;

    const std::shared_ptr<TavioSDK_PushServiceDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::shared_ptr<TavioSDK_PushServiceDelegate> delegate_;
};
