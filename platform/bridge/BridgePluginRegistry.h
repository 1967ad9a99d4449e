#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgePlugin.h"

namespace platform::bridge {

// Plug-in classes by class name, each with its table from action name to member function.
// The bundle's "BridgeConfig.plist" maps the page's service names to these class names.
//
// Register every class before the page's first command, for example in main():
//   BridgePluginRegistry::shared().registerClass<IsFileExist>("IsFileExist", {
//       {"fileExist", &IsFileExist::fileExist},
//       {"deleteFile", &IsFileExist::deleteFile},
//   });
class BridgePluginRegistry {
public:
    using Factory = std::function<std::shared_ptr<BridgePlugin>()>;
    using Action = std::function<void(BridgePlugin&, const BridgeCommand&)>;

    template <class Plugin>
    using ActionMember = void (Plugin::*)(const BridgeCommand&);

    struct PluginClass {
        Factory create;
        std::map<std::string, Action, std::less<>> actions;
    };

    static BridgePluginRegistry& shared();

    BridgePluginRegistry() = default;
    BridgePluginRegistry(const BridgePluginRegistry&) = delete;
    BridgePluginRegistry& operator=(const BridgePluginRegistry&) = delete;

    // A second registration under the same class name replaces the first.
    void registerClass(std::string className, PluginClass pluginClass);

    template <class Plugin>
    void registerClass(std::string className,
                       std::vector<std::pair<std::string, ActionMember<Plugin>>> actions) {
        static_assert(std::is_base_of_v<BridgePlugin, Plugin>);
        PluginClass entry;
        entry.create = [] { return std::make_shared<Plugin>(); };
        for (auto& [name, member] : actions) {
            entry.actions.emplace(std::move(name), [member](BridgePlugin& plugin, const BridgeCommand& command) {
                (static_cast<Plugin&>(plugin).*member)(command);
            });
        }
        registerClass(std::move(className), std::move(entry));
    }

    // A copy, so that the caller holds it without the lock; none when the class is unknown.
    std::shared_ptr<const PluginClass> find(const std::string& className) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const PluginClass>, std::less<>> classes_;
};

}  // namespace platform::bridge
