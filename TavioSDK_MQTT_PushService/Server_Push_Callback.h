#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mqtt/MqttCallbacks.h"

class TavioSDK_MQTT_PushService;
class TavioSDK_PushServiceDelegate;

// The push connection's events after a login: every arriving message goes to the host, and a
// JSON object carrying "messageId" is confirmed with a receipt on "TAVIO/CONFIRM". A lost
// connection is only passed on; nothing reconnects. Runs on the MQTT library's threads.
// A receipt belongs to the login its message arrived on: it goes out on that connection and
// names that login's user, even once a newer login has taken over.
class Server_Push_Callback : public MqttCallbacks {
public:
    Server_Push_Callback(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate,
                         std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate);

    void onMessageArrived(const std::shared_ptr<MqttClient>& client,
                          const std::shared_ptr<MqttMessage>& message) override;
    void onConnectionLost(const std::shared_ptr<MqttClient>& client, const std::string& errorMessage) override;

    // The JSON value of the text, a bare scalar at the top level included; none when it is not JSON.
    static std::optional<nlohmann::ordered_json> stirngtoArrayOrNSDictionary(const std::string& text);

    const std::shared_ptr<TavioSDK_PushServiceDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<TavioSDK_MQTT_PushService>& sdkdelegate() const { return sdkdelegate_; }
    void setSdkdelegate(std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate) {
        sdkdelegate_ = std::move(sdkdelegate);
    }

    // The user the receipts name; the service's user name when never set.
    void setReceiptUserName(std::optional<std::string> userName) { receiptUserName_ = std::move(userName); }

private:
    void handleArrival(const std::shared_ptr<MqttClient>& client, const std::shared_ptr<MqttMessage>& message);
    void sendReceipt(const std::shared_ptr<MqttClient>& client, std::string_view messageIdJson);

    std::shared_ptr<TavioSDK_PushServiceDelegate> delegate_;
    std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate_;
    std::optional<std::optional<std::string>> receiptUserName_;  // set before the connect, read after
};
