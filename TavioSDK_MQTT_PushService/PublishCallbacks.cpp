/*
 * Passes a publish's outcome to the host delegate before logging: no error text on success, the
 * library's message on failure. The error code is dropped, and with no delegate only the log line
 * is written.
 */
#include "TavioSDK_MQTT_PushService/PublishCallbacks.h"

#include "TavioSDK_MQTT_PushService/TavioSDK_PushServiceDelegate.h"
#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

PublishCallbacks::PublishCallbacks(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void PublishCallbacks::onSuccess(const InvocationContext&) {
    if (delegate_) delegate_->publishCallbacks(std::nullopt);
    consoleLog("PublishCallbacks - onSuccess");
}

void PublishCallbacks::onFailure(const InvocationContext&, std::int32_t, const std::string& errorMessage) {
    if (delegate_) delegate_->publishCallbacks(errorMessage);
    consoleLog("PublishCallbacks - onFailure");
}
