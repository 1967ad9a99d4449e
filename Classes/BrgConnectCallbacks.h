#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mqtt/InvocationComplete.h"

class TavioPushMessagePlugin;

// Answers one page connect command: the connect's outcome goes to the command's callback id.
// Called on an MQTT library thread, or during the connect call on the main thread.
class BrgConnectCallbacks : public InvocationComplete {
public:
    BrgConnectCallbacks(std::shared_ptr<TavioPushMessagePlugin> connectCallback,
                        std::optional<std::string> connectCallbackId);

    // StatusOk with {"invocationContext"}, keep off.
    void onSuccess(const InvocationContext& invocationContext) override;
    // StatusError with {"message", "errorcode", "invocationContext"}, keep off.
    void onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                   const std::string& errorMessage) override;

    // Set before the request is made; read-only while it is outstanding.
    const std::shared_ptr<TavioPushMessagePlugin>& connectCallback() const { return connectCallback_; }
    void setConnectCallback(std::shared_ptr<TavioPushMessagePlugin> plugin) { connectCallback_ = std::move(plugin); }
    const std::optional<std::string>& connectCallbackId() const { return connectCallbackId_; }
    void setConnectCallbackId(std::optional<std::string> callbackId) { connectCallbackId_ = std::move(callbackId); }

private:
    std::shared_ptr<TavioPushMessagePlugin> connectCallback_;
    std::optional<std::string> connectCallbackId_;
};
