#pragma once

#include <memory>
#include <optional>
#include <string>

#include "TavioSDK_MQTT_PushService/PendingLogouts.h"
#include "mqtt/InvocationComplete.h"

class TavioSDK_MQTT_PushService;
class TavioSDK_PushServiceDelegate;

// Completion of the logout's unsubscribe: on success queues the logout announcement on
// "TAVIO/LOGOUT", then the disconnect, both for the connection that logged out, and tells the
// host; on failure passes the error text to the host. Runs on the MQTT library's threads.
class LogoutCallback : public InvocationComplete {
public:
    // logout: the logout in progress, with the connection it logs out; never none.
    LogoutCallback(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate,
                   std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate,
                   std::shared_ptr<PendingLogouts::Logout> logout);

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
    std::shared_ptr<PendingLogouts::Logout> logout_;
    // Taken when the logout starts: a login that follows at once must not rename the user leaving.
    std::optional<std::string> userName_;
};
