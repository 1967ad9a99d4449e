/*
 * Starts the hybrid framework in two hops. On the global queue it installs the bundle's www folder
 * as the content folder when none exists yet, and checks that the main page is a regular file
 * there. On the main queue it then records the main page path, hands the folder to the bridge
 * server and tells the delegate how it went. Installation copies into a staging folder beside the
 * target and renames it into place. mainPagePath_ is guarded by mutex_ because it is written from
 * the main-queue block and read through mainPagePath.
 */
#include "platform/hybrid/HybridFramework.h"

#include <system_error>
#include <unistd.h>

#include "platform/bridge/BridgeServer.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Sandbox.h"
#include "platform/hybrid/HybridInitDelegate.h"

namespace platform::hybrid {

namespace fs = std::filesystem;
using foundation::consoleLog;

namespace {

// The status that every start-up failure reports; success reports 0.
constexpr int startFailed = 1;

std::string displayName() {
    // CFBundleDisplayName wins over CFBundleName. A missing or non-string value falls through to
    // the next key, and with neither the name is empty.
    const auto info = foundation::Bundle::mainBundle().infoDictionary();
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        if (const auto found = info.find(key); found != info.end() && found->is_string()) {
            return found->get<std::string>();
        }
    }
    return {};
}

// Copies the bundle's www/ next to the content folder and renames it into place, so that a
// start-up cut short never leaves a half-installed folder that later runs would take as
// installed.
std::optional<std::string> installBundledContent(const fs::path& contentFolder) {
    const auto bundled = foundation::Bundle::mainBundle().bundlePath() / "www";
    std::error_code error;
    if (!fs::is_directory(bundled, error)) {
        return "The bundle has no www folder to install as the content folder " + contentFolder.string();
    }
    fs::create_directories(contentFolder.parent_path(), error);
    // The process number keeps two processes from sharing a staging folder. Removing it first
    // clears whatever an earlier run with the same number left behind.
    const auto staging = contentFolder.parent_path() / (".www-installing-" + std::to_string(::getpid()));
    fs::remove_all(staging, error);
    fs::copy(bundled, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    // The rename runs only when the copy succeeded. A failure at either step removes the staging
    // folder and reports that step's error message.
    if (!error) fs::rename(staging, contentFolder, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return "Could not install the web application into " + contentFolder.string() + ": " + error.message();
    }
    consoleLog("Hybrid: installed the web application into " + contentFolder.string());
    return std::nullopt;
}

// Global queue.
HybridInitResult startInBackground(const fs::path& contentFolder, const fs::path& mainPage) {
    std::error_code error;
    // Only a missing content folder gets installed; an existing one is used as it stands, whatever
    // it holds.
    if (!fs::exists(contentFolder, error)) {
        if (auto failure = installBundledContent(contentFolder)) return {startFailed, *failure};
    }
    if (!fs::is_regular_file(mainPage, error)) {
        return {startFailed, "The main page " + mainPage.filename().string() + " is missing from the content folder " +
                                 contentFolder.string()};
    }
    return {0, "OK"};
}

}  // namespace

HybridFramework& HybridFramework::shared() {
    // Built on the first call; C++ makes that construction safe when threads race to it.
    static HybridFramework framework;
    return framework;
}

fs::path HybridFramework::contentFolder() {
    return foundation::Sandbox::libraryDirectory() / "Application Support" / "www";
}

void HybridFramework::showSplash() {
    auto& server = bridge::BridgeServer::shared();
    server.setAppName(displayName());
    server.showSplash();
}

void HybridFramework::startWebFramework(HybridInitDelegate& delegate) {
    // The delegate is held by reference across both queues, which is why it must outlive the
    // result call.
    dispatch::GlobalQueue::shared().async([this, &delegate] {
        const auto folder = contentFolder();
        const auto mainPage = folder / mainPageName;
        const auto result = startInBackground(folder, mainPage);
        if (result.status() != 0) consoleLog("Hybrid: start-up failed: " + result.message());
        // The result and paths are copied into the main-queue block. On success the path is stored
        // under the lock and the bridge is pointed at the folder before the delegate hears of it,
        // so mainPagePath already answers inside that call.
        dispatch::MainQueue::shared().async([this, &delegate, result, folder, mainPage] {
            if (result.status() == 0) {
                {
                    std::lock_guard lock(mutex_);
                    mainPagePath_ = mainPage.string();
                }
                bridge::BridgeServer::shared().setContentFolder(folder);
            }
            delegate.hybInitWebFrameworkDidCompleteWithResult(result);
        });
    });
}

std::string HybridFramework::mainPagePath() const {
    std::lock_guard lock(mutex_);
    return mainPagePath_;
}

}  // namespace platform::hybrid
