#pragma once

#include <memory>

#include "mqtt/InvocationComplete.h"

class MqttClient;
class TavioSDK_MQTT_PushService;
class TavioSDK_PushServiceDelegate;

// Completion of the subscribe of the user's topic: on success announces the login on
// "TAVIO/LOGIN", on the connection that subscribed, and tells the host; on failure passes the
// error text to the host. Runs on the MQTT library's threads.
class LoginCallback : public InvocationComplete {
public:
    LoginCallback(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate,
                  std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate, std::shared_ptr<MqttClient> connection);

    void onSuccess(const InvocationContext& invocationContext) override;
    void onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                   const std::string& errorMessage) override;

    const std::shared_ptr<TavioSDK_PushServiceDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<TavioSDK_MQTT_PushService>& sdkdelegate() const { return sdkdelegate_; }
    void setSdkdelegate(std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate) {
        sdkdelegate_ = std::move(sdkdelegate);
    }

private:
    std::shared_ptr<TavioSDK_PushServiceDelegate> delegate_;
    std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate_;
    std::shared_ptr<MqttClient> connection_;
};
