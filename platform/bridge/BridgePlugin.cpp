/*
 * Forwards a plug-in's result to its host's unchecked path; nothing is sent before the bridge has
 * set the host, or when the optional result is empty.
 */
#include "platform/bridge/BridgePlugin.h"

namespace platform::bridge {

void BridgePlugin::reportSuccess(const BridgeResult& result, const std::optional<std::string>& callbackId) {
    if (host_) host_->sendUncheckedResult(result, callbackId);
}

void BridgePlugin::reportSuccess(const std::optional<BridgeResult>& result,
                                 const std::optional<std::string>& callbackId) {
    if (result) reportSuccess(*result, callbackId);
}

}  // namespace platform::bridge
