#pragma once

#include <memory>

#include "mqtt/InvocationComplete.h"

class TavioSDK_PushServiceDelegate;

// Completion of a direct unsubscribe: a success is recorded in the push service's log; the host is not told.
// Runs on the MQTT library's threads, or on the caller's thread for answers given during a request.
class UnsubscribeCallbacks : public InvocationComplete {
public:
    explicit UnsubscribeCallbacks(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate);

    void onSuccess(const InvocationContext& invocationContext) override;
    void onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                   const std::string& errorMessage) override;

    const std::shared_ptr<TavioSDK_PushServiceDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::shared_ptr<TavioSDK_PushServiceDelegate> delegate_;
};
