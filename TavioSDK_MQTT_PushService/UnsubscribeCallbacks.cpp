/*
 * Reports completions of a direct unsubscribe. Both outcomes go to the console, and a success is
 * also added to the push service's own log when one is set. The stored delegate is kept for the
 * host but is not called here.
 */
#include "TavioSDK_MQTT_PushService/UnsubscribeCallbacks.h"

#include "TavioSDK_MQTT_PushService/CompletionLogLines.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_Log.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

UnsubscribeCallbacks::UnsubscribeCallbacks(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void UnsubscribeCallbacks::onSuccess(const InvocationContext& invocationContext) {
    consoleLog(push_text::completionSuccessLine("-[UnsubscribeCallbacks onSuccess:]", 366, invocationContext));
    // The shared messenger's log may be absent; then the success appears only on the console.
    if (const auto log = TavioSDK_MQTT_PushService::sharedMessenger()->log()) {
        log->addLogMessage("Unsubscribed to " + invocationContext.description(), "Action");
    }
}

void UnsubscribeCallbacks::onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                                     const std::string& errorMessage) {
    consoleLog(push_text::completionFailureLine("-[UnsubscribeCallbacks onFailure:errorCode:errorMessage:]", 373,
                                                invocationContext, errorCode, errorMessage));
}
