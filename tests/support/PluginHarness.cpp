/*
 * Runs bridge commands on the main queue's thread through one dispatcher and records each page
 * message as parsed JSON. The BridgeHost callback appends to messages_ under mutex_, so tests can
 * read pageMessages() from their own thread. The dispatcher is created lazily inside the first
 * main-queue block and destroyed inside one too, so it is only touched on the main thread.
 * execute() counts the messages before the command, runs it synchronously, drains the loop and
 * returns just the new tail.
 */
#include "tests/support/PluginHarness.h"

#include <stdexcept>

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgeConfig.h"
#include "platform/dispatch/MainQueue.h"

namespace tavio::test {

using platform::dispatch::MainQueue;

PluginHarness::PluginHarness(std::map<std::string, std::string> classesByService)
    : classesByService_(std::move(classesByService)) {
    // The callback captures this, and nlohmann parse throws on text that is not JSON.
    host_ = std::make_shared<platform::bridge::BridgeHost>([this](std::string message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(nlohmann::ordered_json::parse(message));
    });
}

PluginHarness::~PluginHarness() {
    // Runs before any member is destroyed, while loop_ still drives the queue; loop_ is declared
    // first, so it is destroyed last.
    MainQueue::shared().sync([this] { dispatcher_.reset(); });
}

std::vector<nlohmann::ordered_json> PluginHarness::execute(const std::string& service, const std::string& action,
                                                           nlohmann::ordered_json args,
                                                           std::optional<std::string> callbackId) {
    // Only messages added after this count are returned: with 3 recorded before and 2 produced by
    // the command, the result holds entries 3 and 4.
    const std::size_t before = pageMessages().size();
    MainQueue::shared().sync([&] {
        if (!dispatcher_) {
            dispatcher_ = std::make_unique<platform::bridge::BridgeCommandDispatcher>(
                platform::bridge::BridgeConfig(classesByService_), registry_, host_);
        }
        dispatcher_->execute(platform::bridge::BridgeCommand(service, action, std::move(args), std::move(callbackId)));
    });
    // Lets work queued on the main queue before this point run, so its page messages are recorded
    // before the tail is taken.
    loop_.drain();
    const auto all = pageMessages();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

// All commands share one sync block, so no other main-queue work runs between them; their messages
// are read afterwards through pageMessages().
void PluginHarness::executeBurst(std::vector<Command> commands) {
    MainQueue::shared().sync([&] {
        if (!dispatcher_) {
            dispatcher_ = std::make_unique<platform::bridge::BridgeCommandDispatcher>(
                platform::bridge::BridgeConfig(classesByService_), registry_, host_);
        }
        for (auto& command : commands) {
            dispatcher_->execute(platform::bridge::BridgeCommand(command.service, command.action,
                                                                 std::move(command.args),
                                                                 std::move(command.callbackId)));
        }
    });
    loop_.drain();
}

// Throws unless execute() produced exactly one message, for example when the command answered
// twice or not at all.
nlohmann::ordered_json PluginHarness::executeForResult(const std::string& service, const std::string& action,
                                                       nlohmann::ordered_json args) {
    const auto messages = execute(service, action, std::move(args));
    if (messages.size() != 1) {
        throw std::runtime_error(action + " answered " + std::to_string(messages.size()) + " page messages");
    }
    return messages.front();
}

// Returns a copy taken under the lock, so callers can iterate while new messages arrive.
std::vector<nlohmann::ordered_json> PluginHarness::pageMessages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

}  // namespace tavio::test
