/*
 * Wraps PluginHarness with the service names "PushMessage" and "Downloader" and filters the
 * recorded page messages by callback id. The constructor re-registers the plug-in class with a
 * factory that also stores each created instance in plugin_, which plugin() returns, triggering
 * creation first when needed. Results are taken from "success" messages; waitForResults polls
 * resultsFor until enough have arrived.
 */
#include "tests/support/PushPluginDriver.h"

#include "Classes/Downloader.h"

#include <stdexcept>
#include <thread>

namespace plugin_test {

PushPluginDriver::PushPluginDriver() {
    auto& registry = harness_.registry();
    Downloader::registerClass(registry);
    TavioPushMessagePlugin::registerClass(registry);
    // Same class and actions; the factory also hands the instance to the test.
    auto pluginClass = *registry.find("TavioPushMessagePlugin");
    // The original factory is captured by value before the entry is replaced, so the wrapper calls
    // it instead of itself.
    pluginClass.create = [this, create = pluginClass.create] {
        auto instance = create();
        plugin_ = std::static_pointer_cast<TavioPushMessagePlugin>(instance);
        return instance;
    };
    // Registering under the same name replaces the entry, keeping the class's actions with the new
    // factory.
    registry.registerClass("TavioPushMessagePlugin", std::move(pluginClass));
}

std::vector<ordered_json> PushPluginDriver::execute(const std::string& action, ordered_json args,
                                                    std::optional<std::string> callbackId) {
    return harness_.execute("PushMessage", action, std::move(args), std::move(callbackId));
}

std::vector<ordered_json> PushPluginDriver::executeDownloader(const std::string& action, ordered_json args,
                                                              std::optional<std::string> callbackId) {
    return harness_.execute("Downloader", action, std::move(args), std::move(callbackId));
}

void PushPluginDriver::executeBurst(std::vector<std::tuple<std::string, ordered_json, std::string>> commands) {
    std::vector<tavio::test::PluginHarness::Command> burst;
    // Each tuple's string id becomes the command's optional callback id, so every burst command
    // carries one.
    for (auto& [action, args, callbackId] : commands) {
        burst.push_back({"PushMessage", std::move(action), std::move(args), std::move(callbackId)});
    }
    harness_.executeBurst(std::move(burst));
}

std::vector<ordered_json> PushPluginDriver::resultsFor(const std::optional<std::string>& callbackId) const {
    // An absent id is matched as JSON null.
    const ordered_json id = callbackId ? ordered_json(*callbackId) : ordered_json();
    std::vector<ordered_json> results;
    for (const auto& message : harness_.pageMessages()) {
        // Only "success" messages count, and their "result" fields are collected in arrival order.
        if (message.value("type", "") == "success" && message["callbackId"] == id) results.push_back(message["result"]);
    }
    return results;
}

std::vector<ordered_json> PushPluginDriver::messagesFor(const std::string& callbackId) const {
    std::vector<ordered_json> messages;
    for (const auto& message : harness_.pageMessages()) {
        // Matches on callback id alone, so error and success messages both appear.
        if (message.value("callbackId", "") == callbackId) messages.push_back(message);
    }
    return messages;
}

std::vector<ordered_json> PushPluginDriver::waitForResults(const std::optional<std::string>& callbackId,
                                                           std::size_t count, std::chrono::milliseconds timeout) const {
    // waitUntil's outcome is ignored: after a timeout this still answers the results that did
    // arrive, and callers check the count.
    waitUntil([&] { return resultsFor(callbackId).size() >= count; }, timeout);
    return resultsFor(callbackId);
}

std::shared_ptr<TavioPushMessagePlugin> PushPluginDriver::plugin() {
    // With no instance yet, runs a command under the id "make-instance" so the bridge creates the
    // plug-in through the wrapped factory; that command's messages stay in the record.
    if (!plugin_) execute("acknowledgeReceipt", ordered_json::array(), "make-instance");
    return plugin_;
}

std::string PushPluginDriver::getClient(const std::string& host, int port) {
    // Ids "getClient-1", "getClient-2" and so on keep each call's answer apart from earlier ones.
    const std::string id = "getClient-" + std::to_string(++getClientCount_);
    execute("getClient", {host, port}, id);
    const auto results = resultsFor(id);
    // Only results that arrived before execute() returned are counted here.
    if (results.size() != 1) throw std::runtime_error("getClient answered " + std::to_string(results.size()));
    return results[0]["message"].get<std::string>();
}

// For example, result(1, "ok", true) gives {"status":1,"message":"ok","keepCallback":true}.
ordered_json result(int status, ordered_json message, bool keep) {
    return {{"status", status}, {"message", std::move(message)}, {"keepCallback", keep}};
}

}  // namespace plugin_test
