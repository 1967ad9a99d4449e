// The page actions of TavioPushMessagePlugin for the push service (main thread) and its
// TavioSDK_PushServiceDelegate methods (MQTT library threads).
#include <chrono>
#include <exception>

#include "Classes/ArrivedMessageView.h"
#include "Classes/PageArguments.h"
#include "Classes/TavioPushMessagePlugin.h"
#include "TavioSDK_MQTT_PushService/Application.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_NotificationsManager.h"
#include "mqtt/MqttTopic.h"
#include "platform/audio/AudioServices.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/uikit/LocalNotification.h"

using platform::bridge::BridgeCommand;
using platform::bridge::BridgeResult;
using platform::foundation::consoleLog;

namespace {

constexpr platform::audio::SystemSoundID kPushedMessageSound = 1007;
// The platform's name for its default notification sound.
constexpr const char* kDefaultNotificationSoundName = "UILocalNotificationDefaultSoundName";
constexpr const char* kNotATopicLevel = "must not hold '+', '#' or a zero byte";
// The page's standing listener for pushed messages. Their receipts are already out, so one
// that its page load leaves before confirming waits for the next page load that listens.
constexpr const char* kLoginListener = "the login listener";

// {"STATE", "Exception"}: kept StatusOk on success, StatusError on an error text (empty too).
void reportOutcome(TavioPushMessagePlugin& plugin, const std::optional<std::string>& error, const char* success,
                   const char* failure, const char* logPrefix, const std::optional<std::string>& callbackId) {
    if (!error) {
        plugin.returnJavaScriptCallback({{"STATE", success}, {"Exception", ""}}, callbackId);
        return;
    }
    consoleLog(logPrefix + *error);
    plugin.returnErrorCallback({{"STATE", failure}, {"Exception", *error}}, callbackId);
}

}  // namespace

void TavioPushMessagePlugin::setOnMessageArrivedListenerForLogin(const BridgeCommand& command) {
    consoleLog("setOnMessageArrivedListenerForLogin");
    setMessagePushServiceCallbackId(command.callbackId());
    BridgeResult result(BridgeResult::StatusNoResult);
    result.setKeep(true);
    result.setRegistersListener(kLoginListener);
    reportSuccess(result, command.callbackId());
}

void TavioPushMessagePlugin::loginPushService(const BridgeCommand& command) {
    withPageArguments(*this, command, "loginPushService", [&](const PageArguments& args) {
        const auto userName = args.text(0, "user name");
        // Either name becomes a level of the user's topic, where a wildcard would widen the
        // subscription to other users' pushes.
        if (!TavioSDK_MQTT_PushService::isTopicLevelName(userName)) throw args.invalid(0, "user name", kNotATopicLevel);
        const auto service = TavioSDK_MQTT_PushService::sharedMessenger();
        if (!TavioSDK_MQTT_PushService::isTopicLevelName(service->appInfo()->TavioAPPName())) {
            throw InvalidPageArgument(std::string("loginPushService: the application name ") + kNotATopicLevel);
        }
        if (!MqttTopic::fitsOnTheWire(service->userTopicFor(userName))) {
            throw InvalidPageArgument("loginPushService: the user's topic would be longer than 65,535 bytes");
        }
        setLoginCallbackId(command.callbackId());
        service->setDelegate(sharedPlugin());
        const auto client = service->loginPushService(userName, std::nullopt);
        const auto hosts = client ? client->hostNames() : std::vector<std::string>{};
        const auto ports = client ? client->ports() : std::vector<std::int32_t>{};
        if (hosts.empty() || ports.empty()) {
            consoleLog("loginPushService error");
            return;
        }
        // Filed at once, before the connect is known to succeed: the topic and send actions then
        // act on the push service's connection.
        const auto handle = makeClientHandle(hosts.front(), ports.front(), client->clientId());
        setClientHandle(handle);
        fileClient(handle, client);
    });
}

void TavioPushMessagePlugin::logoutPushService(const BridgeCommand& command) {
    setLogoutCallbackId(command.callbackId());
    TavioSDK_MQTT_PushService::sharedMessenger()->logoutPushService();
}

// MQTT library thread.
void TavioPushMessagePlugin::loginPushServiceCallback(const std::optional<std::string>& error) {
    reportOutcome(*this, error, "loginSuccess", "loginfailure", "loginPushServiceCallback :", loginCallbackId());
}

// MQTT library thread.
void TavioPushMessagePlugin::logoutPushServiceCallback(const std::optional<std::string>& error) {
    reportOutcome(*this, error, "logoutSuccess", "logoutfailure", "logoutPushServiceCallback :", logoutCallbackId());
}

// MQTT library's receiving thread, before the push service sends the message's receipt. A
// payload that is not valid UTF-8 or whose JSON is not an object still reaches the page.
void TavioPushMessagePlugin::messagePushServiceCallback(const std::shared_ptr<MqttMessage>& message) {
    if (!message) return;
    try {
        const ArrivedMessageView view(*message);
        view.logLine("-[TavioPushMessagePlugin messagePushServiceCallback:]:554 - ");
        consoleLog("GeneralCallbacks - onMessageArrived!");
        platform::audio::AudioServices::playSystemSound(kPushedMessageSound);

        platform::uikit::LocalNotification notification;
        notification.fireDate = std::chrono::system_clock::now();
        notification.soundName = kDefaultNotificationSoundName;
        notification.alertBody = view.content().value_or("");
        TavioSDK_NotificationsManager::createNotification(notification);
        TavioSDK_NotificationsManager::shake();

        BridgeResult result(BridgeResult::StatusOk, view.dictionary());
        result.setKeep(true);
        result.setSubject(view.subject());
        result.setListener(kLoginListener);
        reportSuccess(result, messagePushServiceCallbackId());
    } catch (const std::exception&) {
        consoleLog("-[TavioPushMessagePlugin messagePushServiceCallback:]:583 - 消息到达返回js失败");
    }
}
