#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mqtt/InvocationComplete.h"

class MqttClient;
class TavioSDK_MQTT_PushService;

// Completion of the login's connect: once connected, queues the subscribe of the user's topic
// on the same connection. A failed connect is only logged. Runs on the MQTT library's threads
// (or the thread that started the connect when the library refuses it at once).
class ConnectBeforeLoginCallbacks : public InvocationComplete,
                                    public std::enable_shared_from_this<ConnectBeforeLoginCallbacks> {
public:
    ConnectBeforeLoginCallbacks(std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate,
                                std::optional<std::string> commonTopic, std::weak_ptr<MqttClient> connection);

    void onSuccess(const InvocationContext& invocationContext) override;
    void onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                   const std::string& errorMessage) override;

    const std::shared_ptr<TavioSDK_MQTT_PushService>& sdkdelegate() const { return sdkdelegate_; }
    void setSdkdelegate(std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate) {
        sdkdelegate_ = std::move(sdkdelegate);
    }
    const std::optional<std::string>& commonTopic() const { return commonTopic_; }
    void setCommonTopic(std::optional<std::string> commonTopic) { commonTopic_ = std::move(commonTopic); }

private:
    std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate_;
    std::optional<std::string> commonTopic_;
    // Not kept alive by its own connect: a login replaced meanwhile lets its client go.
    std::weak_ptr<MqttClient> connection_;
};
