#pragma once

#include <nlohmann/json.hpp>

#include "platform/uikit/ApplicationDelegate.h"

namespace platform::hybrid {

// The framework's application-delegate base class: keeps the launch options and answers yes;
// every other application event keeps the platform's empty default.
class HybridAppDelegate : public uikit::ApplicationDelegate {
public:
    bool didFinishLaunchingWithOptions(uikit::Application& application,
                                       const nlohmann::ordered_json& launchOptions) override;

    const nlohmann::ordered_json& launchOptions() const { return launchOptions_; }

private:
    nlohmann::ordered_json launchOptions_;
};

}  // namespace platform::hybrid
