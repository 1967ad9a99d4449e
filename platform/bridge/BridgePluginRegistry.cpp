/*
 * Keeps a process-wide table of plug-in classes under one mutex; each class is stored behind a
 * shared pointer to const, so find can hand it out and release the lock.
 */
#include "platform/bridge/BridgePluginRegistry.h"

namespace platform::bridge {

BridgePluginRegistry& BridgePluginRegistry::shared() {
    static BridgePluginRegistry registry;
    return registry;
}

void BridgePluginRegistry::registerClass(std::string className, PluginClass pluginClass) {
    auto entry = std::make_shared<const PluginClass>(std::move(pluginClass));
    std::lock_guard lock(mutex_);
    // A later registration replaces the entry, while callers still holding the old one keep it
    // alive.
    classes_.insert_or_assign(std::move(className), std::move(entry));
}

std::shared_ptr<const BridgePluginRegistry::PluginClass> BridgePluginRegistry::find(
    const std::string& className) const {
    std::lock_guard lock(mutex_);
    const auto found = classes_.find(className);
    return found == classes_.end() ? nullptr : found->second;
}

}  // namespace platform::bridge
