/*
 * Test actions that the plug-in registry dispatches by name to a BridgeTestPlugin, each answering
 * through its command's callback id. Some answer at once through host().sendResult, others through
 * reportSuccess. ordered and flood work on a background thread, holding the plug-in through a
 * shared pointer so it outlives the call, and send some results through the main queue's sync.
 * count keeps a per-instance counter, and flood's loop stops once flooding_ reads false.
 */
#include "BridgeTestPlugin.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/uikit/Application.h"

using platform::bridge::BridgeCommand;
using platform::bridge::BridgePluginRegistry;
using platform::bridge::BridgeResult;
using Json = nlohmann::ordered_json;

void BridgeTestPlugin::registerActions() {
    // Maps action names to member functions; main calls this before the bridge server starts.
    BridgePluginRegistry::shared().registerClass<BridgeTestPlugin>("BridgeTestPlugin", {
        {"echo", &BridgeTestPlugin::echo},
        {"respond", &BridgeTestPlugin::respond},
        {"ordered", &BridgeTestPlugin::ordered},
        {"throwing", &BridgeTestPlugin::throwing},
        {"count", &BridgeTestPlugin::count},
        {"state", &BridgeTestPlugin::state},
        {"notify", &BridgeTestPlugin::notify},
        {"flood", &BridgeTestPlugin::flood},
    });
}

void BridgeTestPlugin::echo(const BridgeCommand& command) {
    // Echoes the whole argument array under "args", e.g. args [1,"a"] answer {"args":[1,"a"]}.
    host().sendResult(BridgeResult(BridgeResult::StatusOk, Json{{"args", command.args()}}), command.callbackId());
}

void BridgeTestPlugin::respond(const BridgeCommand& command) {
    // The first argument is an array of specs, one result per spec in order. "none": true reports
    // an empty optional; "path": "checked" goes through sendResult, and anything else, or no path,
    // through reportSuccess. E.g. [{"status":1,"message":"hi","keep":true}] reports one kept
    // result with message "hi". at() throws when args is empty or a spec lacks "status".
    const auto& specs = command.args().at(0);
    for (const auto& spec : specs) {
        if (spec.value("none", false)) {
            reportSuccess(std::optional<BridgeResult>(), command.callbackId());
            continue;
        }
        const int status = spec.at("status").get<int>();
        BridgeResult result = spec.contains("message") ? BridgeResult(status, spec.at("message")) : BridgeResult(status);
        result.setKeep(spec.value("keep", false));
        if (spec.value("path", std::string("unchecked")) == "checked") {
            host().sendResult(result, command.callbackId());
        } else {
            reportSuccess(result, command.callbackId());
        }
    }
}

void BridgeTestPlugin::ordered(const BridgeCommand& command) {
    const int count = command.args().at(0).get<int>();
    auto self = std::static_pointer_cast<BridgeTestPlugin>(shared_from_this());
    const auto callbackId = command.callbackId();
    // Odd n are reported from the background thread, even n from the main thread through sync. For
    // count 3: 1 from the background, 2 on the main thread, 3 from the background, then "done"
    // through sendResult without setKeep.
    host().performInBackground([self, callbackId, count] {
        for (int n = 1; n <= count; ++n) {
            BridgeResult result(BridgeResult::StatusOk, Json(n));
            result.setKeep(true);
            if (n % 2 == 0) {
                platform::dispatch::MainQueue::shared().sync([&] { self->reportSuccess(result, callbackId); });
            } else {
                self->reportSuccess(result, callbackId);
            }
        }
        self->host().sendResult(BridgeResult(BridgeResult::StatusOk, Json("done")), callbackId);
    });
}

// Always throws std::runtime_error; what catches it lies outside this action.
void BridgeTestPlugin::throwing(const BridgeCommand&) { throw std::runtime_error("the test action failed on purpose"); }

void BridgeTestPlugin::count(const BridgeCommand& command) {
    // Pre-increment, so the first call answers 1 and the second 2.
    host().sendResult(BridgeResult(BridgeResult::StatusOk, Json(++counted_)), command.callbackId());
}

void BridgeTestPlugin::state(const BridgeCommand& command) {
    using platform::uikit::ApplicationState;
    const auto state = platform::uikit::Application::shared().applicationState();
    // Any state other than Active or Inactive is named "background".
    const char* name = state == ApplicationState::Active     ? "active"
                       : state == ApplicationState::Inactive ? "inactive"
                                                             : "background";
    host().sendResult(BridgeResult(BridgeResult::StatusOk, Json(name)), command.callbackId());
}

void BridgeTestPlugin::notify(const BridgeCommand& command) {
    platform::uikit::LocalNotification notification;
    // Only alertBody is set; the rest keep LocalNotification's defaults, so there is no fire date
    // and hasAction is true.
    notification.alertBody = command.args().at(0).get<std::string>();
    platform::uikit::Application::shared().presentLocalNotificationNow(notification);
    host().sendResult(BridgeResult(BridgeResult::StatusOk), command.callbackId());
}

void BridgeTestPlugin::flood(const BridgeCommand& command) {
    const auto size = command.args().at(0).get<std::size_t>();
    const auto count = command.args().at(1).get<int>();
    const auto delay = std::chrono::milliseconds(command.args().size() > 2 ? command.args().at(2).get<int>() : 0);
    auto self = std::static_pointer_cast<BridgeTestPlugin>(shared_from_this());
    const auto callbackId = command.callbackId();
    // Set before the background work begins, so the loop's first check sees true.
    flooding_ = true;
    host().performInBackground([self, callbackId, size, count, delay] {
        // The optional third argument is a delay in milliseconds, 0 when absent.
        std::this_thread::sleep_for(delay);
        const std::string fill(size, 'x');
        // One result per turn of the main loop, as a steady stream of events would come.
        for (int n = 1; n <= count && self->flooding_; ++n) {
            BridgeResult result(BridgeResult::StatusOk, Json{{"n", n}, {"fill", fill}});
            result.setKeep(true);
            // sync makes the background thread wait until each result is sent. E.g. size 4 and
            // count 2 send {"n":1,"fill":"xxxx"} and then n 2; flooding_ is checked before each
            // send.
            platform::dispatch::MainQueue::shared().sync([&] { self->host().sendResult(result, callbackId); });
        }
    });
}
