#pragma once

#include <memory>

#include "mqtt/InvocationComplete.h"

class TavioSDK_PushServiceDelegate;

// Completion of a direct subscribe: the outcome goes to the host's subscribeCallbacks.
// Runs on the MQTT library's threads, or on the caller's thread for answers given during a request.
class SubscribeCallbacks : public InvocationComplete {
public:
    explicit SubscribeCallbacks(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate);

    void onSuccess(const InvocationContext& invocationContext) override;
    void onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                   const std::string& errorMessage) override;

    const std::shared_ptr<TavioSDK_PushServiceDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::shared_ptr<TavioSDK_PushServiceDelegate> delegate_;
};
