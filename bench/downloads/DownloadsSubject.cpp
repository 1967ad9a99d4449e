// The measured side of bench_downloads, run as a child process so that its peak memory is its
// own: one Downloader page action through a real bridge host and dispatcher, or one extraction.
//   downloads_subject downloadFile|downloadZips HOME ARGUMENT
//   downloads_subject extract ARCHIVE FOLDER
// Exits 0 when the action answered success.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "Classes/Downloader.h"
#include "platform/bridge/BridgeCommandDispatcher.h"
#include "platform/bridge/BridgeConfig.h"
#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/ZipExtractor.h"

using namespace platform::bridge;
using platform::dispatch::MainQueue;
using platform::foundation::ZipExtractor;

namespace {

// Runs the action on a main loop of its own and answers the status the page would receive.
std::optional<int> runDownloaderAction(const std::string& action, const std::string& argument) {
    std::mutex mutex;
    std::optional<int> status;  // guarded by mutex
    auto host = std::make_shared<BridgeHost>([&](std::string message) {
        const auto json = nlohmann::json::parse(message, nullptr, false);
        std::lock_guard lock(mutex);
        if (json.is_object() && json.contains("status")) status = json["status"].get<int>();
    });
    BridgePluginRegistry registry;
    Downloader::registerClass(registry);

    std::thread mainLoop([] { MainQueue::shared().run(); });
    while (!MainQueue::shared().isRunning()) std::this_thread::yield();
    MainQueue::shared().sync([&] {
        BridgeCommandDispatcher dispatcher(BridgeConfig(std::map<std::string, std::string>{{"Downloader", "Downloader"}}),
                                           registry, host);
        dispatcher.execute(BridgeCommand("Downloader", action, nlohmann::ordered_json::array({argument}), "cb1"));
    });
    MainQueue::shared().sync([] {});  // hand-overs to the page have run
    MainQueue::shared().stop();
    mainLoop.join();
    std::lock_guard lock(mutex);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s downloadFile|downloadZips HOME ARGUMENT | extract ARCHIVE FOLDER\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "extract") return ZipExtractor::extract(argv[2], argv[3]) == ZipExtractor::Outcome::Extracted ? 0 : 1;
    platform::foundation::Sandbox::setHome(argv[2]);
    return runDownloaderAction(mode, argv[3]) == BridgeResult::StatusOk ? 0 : 1;
}
