#pragma once

#include "platform/hybrid/HybridInitResult.h"

namespace platform::hybrid {

// Told once, on the main thread, how the framework's start-up ended.
class HybridInitDelegate {
public:
    virtual ~HybridInitDelegate() = default;
    virtual void hybInitWebFrameworkDidCompleteWithResult(const HybridInitResult& /*result*/) {}
};

}  // namespace platform::hybrid
