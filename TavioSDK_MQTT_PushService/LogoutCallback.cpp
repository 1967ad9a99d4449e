#include "TavioSDK_MQTT_PushService/LogoutCallback.h"

#include "TavioSDK_MQTT_PushService/Application.h"
#include "TavioSDK_MQTT_PushService/PushAnnouncement.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "mqtt/MqttMessage.h"
#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

LogoutCallback::LogoutCallback(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate,
                               std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate,
                               std::shared_ptr<PendingLogouts::Logout> logout)
    : delegate_(std::move(delegate)),
      sdkdelegate_(std::move(sdkdelegate)),
      logout_(std::move(logout)),
      userName_(sdkdelegate_->userName()) {}

void LogoutCallback::onSuccess(const InvocationContext&) {
    consoleLog("LogoutCallback - onSuccess");

    const auto appInfo = sdkdelegate_->appInfo();
    const auto announcement = push_announcement::prefixObject({
        {"clientId", sdkdelegate_->md5clientID()},
        {"deviceId", appInfo ? appInfo->deviceID() : std::nullopt},
        {"userName", userName_},
        {"appName", appInfo ? appInfo->TavioAPPName() : std::nullopt},
    });
    // Both go to the connection that logged out, even when a login has replaced it meanwhile.
    if (auto message = push_announcement::jsonMessage("TAVIO/LOGOUT", announcement)) {
        sdkdelegate_->sendReceiptMessage(std::move(message), logout_->connection());
    }
    // Queued behind the announcement's send, so the announcement leaves before the connection closes.
    sdkdelegate_->disconnect(std::move(logout_));

    if (delegate_) delegate_->logoutPushServiceCallback(std::nullopt);
}

void LogoutCallback::onFailure(const InvocationContext&, std::int32_t, const std::string& errorMessage) {
    if (delegate_) delegate_->logoutPushServiceCallback(errorMessage);
    consoleLog("LogoutCallback - onFailure");
    // Nothing is announced or closed: a login waiting for this logout may go on.
    logout_->finish();
}
