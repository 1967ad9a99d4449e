#pragma once

#include "mqtt/InvocationComplete.h"

// Completion of the push service's own sends (announcements, receipts) and of the logout's
// disconnect: only logs the outcome.
class ReceiptCallbacks : public InvocationComplete {
public:
    void onSuccess(const InvocationContext& invocationContext) override;
    void onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                   const std::string& errorMessage) override;
};
