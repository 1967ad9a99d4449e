#pragma once

#include <string_view>

namespace platform::bridge::BridgeAssets {

// Built into the library from web/ at build time.
std::string_view bridgeScript();  // /bridge.js
std::string_view shellPage();     // the page a person opens first: splash and alerts
std::string_view linkProblemPage();  // the answer to a request without this run's secret

}  // namespace platform::bridge::BridgeAssets
