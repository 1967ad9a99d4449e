/*
 * Logs one fixed line for each outcome of a send; the context and the error details are ignored.
 */
#include "TavioSDK_MQTT_PushService/ReceiptCallbacks.h"

#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

void ReceiptCallbacks::onSuccess(const InvocationContext&) { consoleLog("发送回执成功 - onSuccess"); }

void ReceiptCallbacks::onFailure(const InvocationContext&, std::int32_t, const std::string&) {
    consoleLog("发送回执失败 - onFailure");
}
