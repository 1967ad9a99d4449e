#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mqtt/InvocationComplete.h"

class TavioPushMessagePlugin;

// Answers one page disconnect, subscribe, unsubscribe or send command (its type says which).
// Called on an MQTT library thread, or during the send call on the main thread.
class BrgGeneralCallback : public InvocationComplete {
public:
    // Types: "disconnect", "subscribe", "unsubscribe", "send".
    BrgGeneralCallback(std::shared_ptr<TavioPushMessagePlugin> generalCallback,
                       std::optional<std::string> generalCallbackId, std::string type);

    // "send": StatusOk "OK". "disconnect": no answer of its own; the client's connection-wide
    // callbacks hear of a loss with the text "OK". Others: StatusOk with {"invocationContext"}.
    void onSuccess(const InvocationContext& invocationContext) override;
    // StatusError with {"message", "errorcode"} and, except for a send, "invocationContext".
    void onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                   const std::string& errorMessage) override;

    // Set before the request is made; read-only while it is outstanding.
    const std::shared_ptr<TavioPushMessagePlugin>& generalCallback() const { return generalCallback_; }
    void setGeneralCallback(std::shared_ptr<TavioPushMessagePlugin> plugin) { generalCallback_ = std::move(plugin); }
    const std::optional<std::string>& generalCallbackId() const { return generalCallbackId_; }
    void setGeneralCallbackId(std::optional<std::string> callbackId) { generalCallbackId_ = std::move(callbackId); }
    const std::string& type() const { return type_; }
    void setType(std::string type) { type_ = std::move(type); }

private:
    // A disconnect reports through the client's connection-lost listener instead.
    static void reportDisconnected(const InvocationContext& invocationContext);

    std::shared_ptr<TavioPushMessagePlugin> generalCallback_;
    std::optional<std::string> generalCallbackId_;
    std::string type_;
};
