// Texts the page sends over the WebSocket: read as the bridge server reads them, dispatched to
// plug-ins, answered; every answer must be a JSON text the page can read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/bridge/BridgeCallbackId.h"
#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgeCommandDispatcher.h"
#include "platform/bridge/BridgePageMessages.h"
#include "platform/bridge/BridgePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/bridge/PageMessage.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ConsoleLog.h"

using namespace platform::bridge;
using Json = nlohmann::ordered_json;

namespace {

// Answers with what the page sent: args[0] the status, args[1] the message, args[2] keep.
class EchoPlugin : public BridgePlugin {
public:
    // Both answer with the same result but by different paths: echo goes straight to the host,
    // echoUnchecked through the plug-in's reportSuccess.
    void echo(const BridgeCommand& command) { host().sendResult(resultOf(command), command.callbackId()); }
    void echoUnchecked(const BridgeCommand& command) { reportSuccess(resultOf(command), command.callbackId()); }
    // The replace handler keeps invalid UTF-8 in the args from throwing during dump, so the only
    // exception is the runtime_error meant to reach the dispatcher.
    void fail(const BridgeCommand& command) { throw std::runtime_error(command.args().dump(-1, ' ', false, Json::error_handler_t::replace)); }

private:
    // Status comes from args[0] only when it is an integer, otherwise StatusOk; keep is set only
    // when args[2] is the boolean true. For [3,"x",true] the result is status 3, message "x",
    // kept; for ["a"] it is StatusOk with no message.
    static BridgeResult resultOf(const BridgeCommand& command) {
        const auto& args = command.args();
        const int status = !args.empty() && args[0].is_number_integer() ? args[0].get<int>() : BridgeResult::StatusOk;
        BridgeResult result = args.size() > 1 ? BridgeResult(status, args[1]) : BridgeResult(status);
        result.setKeep(args.size() > 2 && args[2].is_boolean() && args[2].get<bool>());
        return result;
    }
};

struct Bridge {
    BridgePluginRegistry registry;
    std::vector<std::string> sent;
    std::unique_ptr<BridgeCommandDispatcher> dispatcher;

    Bridge() {
        registry.registerClass<EchoPlugin>("EchoPlugin", {{"echo", &EchoPlugin::echo},
                                                          {"echoUnchecked", &EchoPlugin::echoUnchecked},
                                                          {"fail", &EchoPlugin::fail}});
        // The host collects every text sent to the page in sent; capturing this holds because the
        // Bridge is a static that outlives every input.
        auto host = std::make_shared<BridgeHost>([this](std::string message) { sent.push_back(std::move(message)); });
        // The "Unregistered" service names a class never registered, so inputs can reach the
        // dispatcher's missing-class path.
        dispatcher = std::make_unique<BridgeCommandDispatcher>(
            BridgeConfig({{"Echo", "EchoPlugin"}, {"Unregistered", "NoSuchPlugin"}}), registry, host);
    }
};

// Every answer is one JSON object of a kind the page knows, for the command's callback id.
void checkAnswers(const std::vector<std::string>& sent, const BridgeCommand& command) {
    for (const auto& text : sent) {
        // Text that is not JSON makes parse throw, which ends the run as a finding.
        const auto answer = Json::parse(text);
        FUZZ_CHECK(answer.is_object());
        const auto type = answer.at("type").get<std::string>();
        FUZZ_CHECK(type == "result" || type == "success");
        if (type == "result") {
            // A result answer only makes sense for a command that has a callback id the page would
            // deliver to.
            FUZZ_CHECK(command.callbackId() && answer.at("callbackId") == *command.callbackId());
            FUZZ_CHECK(checkCallbackId(*command.callbackId()) == CallbackIdVerdict::Deliver);
            FUZZ_CHECK(answer.at("keep") == 0 || answer.at("keep") == 1);
        } else {
            FUZZ_CHECK(answer.at("result").is_object());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::foundation::ConsoleLog::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bridge bridge;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Any bytes at all, invalid UTF-8 included, serialise into a readable answer.
    const std::string raw(text);
    // The raw bytes serve as message and as callback id alike.
    FUZZ_CHECK(Json::parse(BridgePageMessages::resultEntry(BridgeResult(BridgeResult::StatusError, Json(raw)), raw)).is_object());
    FUZZ_CHECK(Json::parse(BridgePageMessages::successEntry(BridgeResult(static_cast<int>(size)), raw)).is_object());

    const auto message = PageMessage::read(text);
    if (!message) return 0;
    const auto read = PageMessage::commandOf(*message);
    const auto* command = std::get_if<BridgeCommand>(&read);
    if (!command) return 0;
    // The Bridge is reused across inputs, so the previous input's answers are dropped first.
    bridge.sent.clear();
    auto& mainQueue = platform::dispatch::MainQueue::shared();
    // The command runs on the main queue; stopping the queue from inside the task makes run return
    // only after execute has returned, which keeps the captured command alive for as long as the
    // task uses it.
    mainQueue.async([&] {
        bridge.dispatcher->execute(*command);
        mainQueue.stop();
    });
    mainQueue.run();
    checkAnswers(bridge.sent, *command);
    return 0;
}
