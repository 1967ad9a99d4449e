#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgeResult.h"

namespace platform::bridge {

class BridgeCommandDispatcher;

// Base of every plug-in. The bridge makes one instance per plug-in class on the page's first
// command to it and keeps it for the life of the web view. Actions are member functions
// taking one const BridgeCommand&, registered in BridgePluginRegistry; they run on the main
// thread, one at a time.
class BridgePlugin : public std::enable_shared_from_this<BridgePlugin> {
public:
    BridgePlugin() = default;
    virtual ~BridgePlugin() = default;
    BridgePlugin(const BridgePlugin&) = delete;
    BridgePlugin& operator=(const BridgePlugin&) = delete;

    // Valid once the bridge has made the instance (not inside a constructor).
    BridgeHost& host() const { return *host_; }

    // The older delivery path: no check of the id ("INVALID" and none are passed on). With no
    // result nothing reaches the page. Any thread.
    void reportSuccess(const BridgeResult& result, const std::optional<std::string>& callbackId);
    void reportSuccess(const std::optional<BridgeResult>& result, const std::optional<std::string>& callbackId);

    // Hooks, main thread. pluginInitialize: right after the bridge made the instance.
    // onReset: a newer page took over (reload or navigation). onAppTerminate: the web view
    // goes away.
    virtual void pluginInitialize() {}
    virtual void onReset() {}
    virtual void onAppTerminate() {}

private:
    friend class BridgeCommandDispatcher;
    std::shared_ptr<BridgeHost> host_;
};

}  // namespace platform::bridge
