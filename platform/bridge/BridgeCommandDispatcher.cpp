/*
 * Resolves a command's service to a class name through the config, the class through the registry
 * and the action within the class, answering StatusError at the first miss. Plug-ins are made
 * lazily, one per class name, given the host and initialised before their first action; they are
 * then kept for the dispatcher's life, told of a reset by resetPlugins and of termination by the
 * destructor. Every command runs between the host's beginCommand and endCommand, so results sent
 * during the action go to the page at once.
 */
#include "platform/bridge/BridgeCommandDispatcher.h"

#include <exception>

#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

using foundation::consoleLog;

namespace {

// Results handed over while the action runs go to the page at once.
class CommandScope {
public:
    // endCommand runs whichever way execute leaves, early return or exception included.
    explicit CommandScope(BridgeHost& host) : host_(host) { host_.beginCommand(); }
    ~CommandScope() { host_.endCommand(); }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    BridgeHost& host_;
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

BridgeCommandDispatcher::BridgeCommandDispatcher(BridgeConfig config, const BridgePluginRegistry& registry,
                                                 std::shared_ptr<BridgeHost> host)
    : config_(std::move(config)), registry_(registry), host_(std::move(host)) {}

BridgeCommandDispatcher::~BridgeCommandDispatcher() {
    // Each plug-in's exception is logged and swallowed, so the remaining plug-ins still get
    // onAppTerminate and none escapes the destructor.
    for (auto& [className, plugin] : pluginsByClass_) {
        try {
            plugin->onAppTerminate();
        } catch (const std::exception& error) {
            consoleLog("Bridge: " + className + ".onAppTerminate threw: " + error.what());
        }
    }
}

void BridgeCommandDispatcher::execute(const BridgeCommand& command) {
    // The scope opens before any lookup, so error answers are also sent within the command.
    CommandScope scope(*host_);
    const auto className = config_.classForService(command.service());
    if (!className) {
        answerError(command, "Class not found: no plug-in is configured for the service " + quoted(command.service()));
        return;
    }
    const auto pluginClass = registry_.find(*className);
    if (!pluginClass) {
        answerError(command, "Class not found: the service " + quoted(command.service()) + " maps to the class " +
                                 quoted(*className) + ", which is not registered");
        return;
    }
    const auto action = pluginClass->actions.find(command.action());
    if (action == pluginClass->actions.end()) {
        answerError(command, "Invalid action: the service " + quoted(command.service()) + " (class " + *className +
                                 ") has no action " + quoted(command.action()));
        return;
    }
    // Making the plug-in is inside the try: if create or pluginInitialize throws, the command gets
    // an "Action failed" answer and nothing is stored, so the next command for that class tries
    // again.
    try {
        const auto plugin = pluginForClass(*className, *pluginClass);
        action->second(*plugin, command);
    } catch (const std::exception& error) {
        answerError(command, "Action failed: " + command.service() + "." + command.action() + ": " + error.what());
    } catch (...) {
        answerError(command, "Action failed: " + command.service() + "." + command.action());
    }
}

void BridgeCommandDispatcher::resetPlugins() {
    for (auto& [className, plugin] : pluginsByClass_) {
        try {
            plugin->onReset();
        } catch (const std::exception& error) {
            consoleLog("Bridge: " + className + ".onReset threw: " + error.what());
        }
    }
}

std::shared_ptr<BridgePlugin> BridgeCommandDispatcher::pluginForClass(
    const std::string& className, const BridgePluginRegistry::PluginClass& pluginClass) {
    // Keyed by class name, so two services mapped to the same class share one instance.
    if (const auto found = pluginsByClass_.find(className); found != pluginsByClass_.end()) return found->second;
    auto plugin = pluginClass.create();
    // The host is set before pluginInitialize, so initialisation can already use it.
    plugin->host_ = host_;
    plugin->pluginInitialize();
    pluginsByClass_.emplace(className, plugin);
    return plugin;
}

void BridgeCommandDispatcher::answerError(const BridgeCommand& command, const std::string& message) {
    consoleLog("Bridge: " + message);
    host_->sendResult(BridgeResult(BridgeResult::StatusError, message), command.callbackId());
}

}  // namespace platform::bridge
