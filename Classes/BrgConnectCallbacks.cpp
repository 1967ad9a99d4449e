/*
 * Reports one connect's outcome to the page. Both paths log first, then answer through the stored
 * plug-in and callback id. Failure also goes through `reportSuccess`, so only the result's status
 * tells the page which outcome it got.
 */
#include "Classes/BrgConnectCallbacks.h"

#include "Classes/PageContext.h"
#include "Classes/TavioPushMessagePlugin.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/foundation/ConsoleLog.h"

using platform::bridge::BridgeResult;
using platform::foundation::consoleLog;

BrgConnectCallbacks::BrgConnectCallbacks(std::shared_ptr<TavioPushMessagePlugin> connectCallback,
                                         std::optional<std::string> connectCallbackId)
    : connectCallback_(std::move(connectCallback)), connectCallbackId_(std::move(connectCallbackId)) {}

void BrgConnectCallbacks::onSuccess(const InvocationContext& invocationContext) {
    consoleLog("-[BrgConnectCallbacks onSuccess:]:16 - invocationContext=" + invocationContext.description());
    // With no plug-in, the log line is all that happens. The callback id is never checked and may
    // be empty.
    if (!connectCallback_) return;
    const nlohmann::ordered_json answer = {{"invocationContext", PageContext::toJson(invocationContext)}};
    connectCallback_->reportSuccess(BridgeResult(BridgeResult::StatusOk, answer), connectCallbackId_);
}

void BrgConnectCallbacks::onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                                    const std::string& errorMessage) {
    consoleLog("-[BrgConnectCallbacks onFailure:errorCode:errorMessage:]:28 - invocationContext=" +
               invocationContext.description() + "  errorCode=" + std::to_string(errorCode) +
               "  errorMessage=" + errorMessage);
    if (!connectCallback_) return;
    // The keys stay exactly as written, with "errorcode" in lower case. The error message and code
    // are passed through unchanged.
    const nlohmann::ordered_json answer = {{"message", errorMessage},
                                           {"errorcode", errorCode},
                                           {"invocationContext", PageContext::toJson(invocationContext)}};
    connectCallback_->reportSuccess(BridgeResult(BridgeResult::StatusError, answer), connectCallbackId_);
}
