/*
 * Forwards a subscribe's outcome to the host's subscribeCallbacks when a host is set. On success
 * it passes the topic filter and no error; on failure it passes no topic and the error message.
 */
#include "TavioSDK_MQTT_PushService/SubscribeCallbacks.h"

#include "TavioSDK_MQTT_PushService/TavioSDK_PushServiceDelegate.h"
#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

SubscribeCallbacks::SubscribeCallbacks(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate)
    : delegate_(std::move(delegate)) {}

// The subscribe's context is its topic filter.
void SubscribeCallbacks::onSuccess(const InvocationContext& invocationContext) {
    consoleLog("SubscribeCallbacks - onSuccess");
    // A context without text passes none as the topic.
    const std::string* topicFilter = invocationContext.text();
    if (delegate_)
        delegate_->subscribeCallbacks(topicFilter ? std::optional(*topicFilter) : std::nullopt, std::nullopt);
}

void SubscribeCallbacks::onFailure(const InvocationContext&, std::int32_t, const std::string& errorMessage) {
    if (delegate_) delegate_->subscribeCallbacks(std::nullopt, errorMessage);
    consoleLog("SubscribeCallbacks - onFailure");
}
