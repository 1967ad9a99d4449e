/*
 * When the subscribe succeeds, builds the login announcement from the service's client id, app
 * info, user name and the stored device token. It logs the announcement, publishes it on
 * TAVIO/LOGIN over the connection given at construction, then tells the host. When the subscribe
 * fails, the host gets the error text and a line is logged.
 */
#include "TavioSDK_MQTT_PushService/LoginCallback.h"

#include "TavioSDK_MQTT_PushService/Application.h"
#include "TavioSDK_MQTT_PushService/PushAnnouncement.h"
#include "TavioSDK_MQTT_PushService/PushText.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "mqtt/MqttMessage.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/UserDefaults.h"

using platform::foundation::consoleLog;

namespace {

// The stored token is the device token's printed form "<0a1b2c3d ...>"; the server wants it
// without the brackets. A text too short to carry them counts as no token.
std::optional<std::string> deviceTokenWithoutBrackets() {
    const auto stored = platform::foundation::UserDefaults::standard().stringForKey("newDeviceToken");
    // Example: a stored "<0a1b 2c3d>" yields "0a1b 2c3d". Any text of 2 or more characters loses
    // its first and last, whatever they are, and "<>" yields an empty token.
    if (!stored || stored->size() < 2) return std::nullopt;
    return stored->substr(1, stored->size() - 2);
}

}  // namespace

LoginCallback::LoginCallback(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate,
                             std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate,
                             std::shared_ptr<MqttClient> connection)
    : delegate_(std::move(delegate)), sdkdelegate_(std::move(sdkdelegate)), connection_(std::move(connection)) {}

void LoginCallback::onSuccess(const InvocationContext&) {
    const auto token = deviceTokenWithoutBrackets();
    consoleLog("tokenid:" + push_text::orNull(token));

    const auto appInfo = sdkdelegate_->appInfo();
    // Order matters: with no app info, deviceId is absent, and it and every member after it are
    // left out, leaving at most clientId.
    const auto login = push_announcement::prefixObject({
        {"clientId", sdkdelegate_->md5clientID()},
        {"deviceId", appInfo ? appInfo->deviceID() : std::nullopt},
        {"userName", sdkdelegate_->userName()},
        {"appName", appInfo ? appInfo->TavioAPPName() : std::nullopt},
        {"deviceType", std::string("IOS")},
        {"deviceToken", token},
    });
    consoleLog("高级接口 登陆成功 - onSuccess :" +
               login.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));

    // If the body cannot be written as JSON, nothing is sent, yet the host still hears of success.
    if (auto message = push_announcement::jsonMessage("TAVIO/LOGIN", login)) {
        sdkdelegate_->sendReceiptMessage(std::move(message), connection_);
    }
    if (delegate_) delegate_->loginPushServiceCallback(std::nullopt);
}

void LoginCallback::onFailure(const InvocationContext&, std::int32_t, const std::string& errorMessage) {
    if (delegate_) delegate_->loginPushServiceCallback(errorMessage);
    consoleLog("高级接口 登陆失败 - onFailure");
}
