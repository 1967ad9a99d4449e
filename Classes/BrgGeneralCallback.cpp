/*
 * Answers one page command according to the type text fixed at construction. A successful
 * disconnect gives no direct answer: it goes through the client's connection-wide callbacks. A
 * send gets a bare StatusOk, and the other types get the invocation context. Every failure answers
 * StatusError through `reportSuccess`. With a null plug-in, only the log lines are written.
 */
#include "Classes/BrgGeneralCallback.h"

#include "Classes/PageContext.h"
#include "Classes/TavioPushMessagePlugin.h"
#include "mqtt/MqttCallbacks.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/foundation/ConsoleLog.h"

using platform::bridge::BridgeResult;
using platform::foundation::consoleLog;

BrgGeneralCallback::BrgGeneralCallback(std::shared_ptr<TavioPushMessagePlugin> generalCallback,
                                       std::optional<std::string> generalCallbackId, std::string type)
    : generalCallback_(std::move(generalCallback)),
      generalCallbackId_(std::move(generalCallbackId)),
      type_(std::move(type)) {}

void BrgGeneralCallback::onSuccess(const InvocationContext& invocationContext) {
    consoleLog("BrgGeneralCallback - onSuccess");
    consoleLog("-[BrgGeneralCallback onSuccess:]:49 - " + invocationContext.description());
    // Only "disconnect" takes this branch. Any other text, including an unknown type, goes to the
    // general branch below.
    if (type_ == "disconnect") {
        reportDisconnected(invocationContext);
        return;
    }
    // A send's context is the MqttClient, which the page has no use for.
    const auto result = type_ == "send"
                            ? BridgeResult(BridgeResult::StatusOk)
                            : BridgeResult(BridgeResult::StatusOk,
                                           nlohmann::ordered_json{
                                               {"invocationContext", PageContext::toJson(invocationContext)}});
    if (generalCallback_) generalCallback_->reportSuccess(result, generalCallbackId_);
}

void BrgGeneralCallback::onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                                   const std::string& errorMessage) {
    consoleLog("BrgGeneralCallback - onFailure");
    consoleLog("-[BrgGeneralCallback onFailure:errorCode:errorMessage:]:76 - " + invocationContext.description());
    nlohmann::ordered_json answer = {{"message", errorMessage}, {"errorcode", errorCode}};
    // The "send" test covers only that exact text; every other type, known or not, gets the
    // context.
    if (type_ != "send") answer["invocationContext"] = PageContext::toJson(invocationContext);
    if (generalCallback_) generalCallback_->reportSuccess(BridgeResult(BridgeResult::StatusError, answer), generalCallbackId_);
}

void BrgGeneralCallback::reportDisconnected(const InvocationContext& invocationContext) {
    // The disconnect action filed the client's handle in the context.
    const auto* context = invocationContext.json();
    // Each missing piece ends silently and the page hears nothing of this disconnect. The pieces
    // are: no JSON context, a context that is not an object, no string "clientHandle", an unknown
    // handle, or a client with no callbacks.
    if (!context || !context->is_object()) return;
    const auto handle = context->find("clientHandle");
    if (handle == context->end() || !handle->is_string()) return;
    const auto client = TavioPushMessagePlugin::clientForHandle(handle->get<std::string>());
    if (!client) return;
    // The text "OK" makes the client's onConnectionLost add "errorCode": 0 to what it reports.
    if (const auto callbacks = client->callbacks()) callbacks->onConnectionLost(client, "OK");
}
