#include "Classes/ApplicationProcess.h"

#include <exception>

#include "Classes/ExitSignalWatcher.h"
#include "mqtt/LibraryHandle.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/UserDefaults.h"

using platform::foundation::consoleLog;

namespace {

// No exception stops the shutdown half way.
template <typename Step>
void runStep(const char* name, Step step) {
    try {
        step();
    } catch (const std::exception& error) {
        consoleLog(std::string("Application: ending: ") + name + " failed: " + error.what());
    }
}

}  // namespace

ApplicationProcess::ApplicationProcess() = default;

ApplicationProcess::~ApplicationProcess() {
    if (shutdownThread_.joinable()) shutdownThread_.join();
}

std::string ApplicationProcess::startServing(std::uint16_t port) { return bridgeServer_->start(port); }

int ApplicationProcess::run(std::shared_ptr<platform::uikit::ApplicationDelegate> delegate) {
    auto& application = *application_;
    auto& mainQueue = *mainQueue_;
    application.setDelegate(delegate);
    {
        const ExitSignalWatcher stopSignals([this] {
            // At once, not on the run loop: a download there would hold the signal up.
            transferStop_->stopAll();
            end();
        });
        mainQueue.async([&] { delegate->didFinishLaunchingWithOptions(application, nlohmann::ordered_json::object()); });
        mainQueue.run();
        if (!ending_) {
            // The loop was stopped some other way: shut down in order all the same.
            end();
            mainQueue.run();
        }
    }
    if (shutdownThread_.joinable()) shutdownThread_.join();

    // Step 6: whatever was made after this object goes first, then the library handles,
    // which nothing can reach any more.
    application.setDelegate(nullptr);
    delegate.reset();
    runStep("destroying the MQTT handles", [] { LibraryHandle::destroyAll(); });
    runStep("writing the user defaults", [] { platform::foundation::UserDefaults::standard().synchronize(); });
    return 0;
}

void ApplicationProcess::end() {
    mainQueue_->async([this] { beginShutdownOnMainThread(); });
}

void ApplicationProcess::beginShutdownOnMainThread() {
    if (ending_.exchange(true)) return;
    consoleLog("Application: ending");
    transferStop_->stopAll();
    auto& application = *application_;
    if (const auto delegate = application.delegate()) {
        runStep("telling the delegate", [&] { delegate->applicationWillTerminate(application); });
    }
    bridgeServer_->stopTakingCommands();
    // The rest waits for other threads, which may need the run loop meanwhile.
    shutdownThread_ = std::thread([this] { shutDownOnShutdownThread(); });
}

void ApplicationProcess::shutDownOnShutdownThread() {
    runStep("disconnecting MQTT", [] { LibraryHandle::disconnectAll(disconnectTimeout); });
    runStep("stopping the bridge server", [this] { mainQueue_->sync([this] { bridgeServer_->stop(); }); });
    runStep("draining the global queue", [this] { globalQueue_->drainAndJoin(); });
    runStep("draining the service lane", [this] { serviceLane_->drainAndJoin(); });
    mainQueue_->stop();
}
