/*
 * Stores the launch options handed to didFinishLaunchingWithOptions, replacing earlier ones, and
 * always lets launching go on.
 */
#include "platform/hybrid/HybridAppDelegate.h"

namespace platform::hybrid {

bool HybridAppDelegate::didFinishLaunchingWithOptions(uikit::Application& /*application*/,
                                                      const nlohmann::ordered_json& launchOptions) {
    launchOptions_ = launchOptions;
    return true;
}

}  // namespace platform::hybrid
