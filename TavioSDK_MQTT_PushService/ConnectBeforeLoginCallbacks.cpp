/*
 * Completion callbacks for the connect made before login: on success they have the push service
 * subscribe to the common topic, and on failure they only log. The service is held strongly and
 * the client only weakly, so a client freed before the queued work runs gets no subscribe.
 */
#include "TavioSDK_MQTT_PushService/ConnectBeforeLoginCallbacks.h"

#include "TavioSDK_MQTT_PushService/PushText.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "platform/dispatch/ServiceLane.h"
#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

ConnectBeforeLoginCallbacks::ConnectBeforeLoginCallbacks(std::shared_ptr<TavioSDK_MQTT_PushService> sdkdelegate,
                                                         std::optional<std::string> commonTopic,
                                                         std::weak_ptr<MqttClient> connection)
    : sdkdelegate_(std::move(sdkdelegate)), commonTopic_(std::move(commonTopic)), connection_(std::move(connection)) {}

// On a library thread, which must not call the MQTT layer: the subscribe is queued.
void ConnectBeforeLoginCallbacks::onSuccess(const InvocationContext&) {
    consoleLog("-[ConnectBeforeLoginCallbacks onSuccess:]:239 高级接口连接成功 开始订阅公共主题");
    // Capturing shared_from_this keeps these callbacks alive until the queued work runs, so the
    // object must be owned by a shared_ptr.
    platform::dispatch::ServiceLane::shared().async([self = shared_from_this()] {  // runs on the service lane
        const auto service = self->sdkdelegate();
        const auto connection = self->connection_.lock();
        // Subscribes at QoS 2, and is silently skipped when the service is null or the client is
        // gone.
        if (service && connection) service->subscribeWithLogin(push_text::orNull(self->commonTopic()), 2, connection);
    });
}

void ConnectBeforeLoginCallbacks::onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                                            const std::string& errorMessage) {
    consoleLog("-[ConnectBeforeLoginCallbacks onFailure:errorCode:errorMessage:]:251 - 高级接口连接失败 =" +
               invocationContext.description() + "  errorCode=" + std::to_string(errorCode) +
               "  errorMessage=" + errorMessage);
}
