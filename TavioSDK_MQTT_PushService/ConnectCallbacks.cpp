/*
 * Reports how a connect ended to the host delegate. Each outcome first writes a completion line to
 * the console. Success then calls connectCallbacks with no error, and failure passes the library's
 * error text; its code goes only into the log. With no delegate, only the log line is written.
 */
#include "TavioSDK_MQTT_PushService/ConnectCallbacks.h"

#include "TavioSDK_MQTT_PushService/CompletionLogLines.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_PushServiceDelegate.h"
#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

ConnectCallbacks::ConnectCallbacks(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void ConnectCallbacks::onSuccess(const InvocationContext& invocationContext) {
    consoleLog(push_text::completionSuccessLine("-[ConnectCallbacks onSuccess:]", 273, invocationContext));
    // An absent error text is how the host tells success from failure.
    if (delegate_) delegate_->connectCallbacks(std::nullopt);
}

void ConnectCallbacks::onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                                 const std::string& errorMessage) {
    consoleLog(push_text::completionFailureLine("-[ConnectCallbacks onFailure:errorCode:errorMessage:]", 284,
                                                invocationContext, errorCode, errorMessage));
    if (delegate_) delegate_->connectCallbacks(errorMessage);
}
