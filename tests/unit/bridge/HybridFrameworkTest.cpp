/*
 * Tests HybridFramework start-up against a bundle and a home folder that sit in a temporary
 * folder. SetUp points the main bundle and the sandbox home there, and a main loop thread runs the
 * main queue so the completion can arrive. start() hands a fresh RecordingDelegate to
 * startWebFramework and blocks until the delegate gets its result, checking that it came on the
 * main thread. The tests cover installing the bundled www on the first run, keeping it on later
 * runs, and the failure messages when www or index.html is missing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Sandbox.h"
#include "platform/hybrid/HybridFramework.h"
#include "platform/hybrid/HybridInitDelegate.h"
#include "tests/support/Files.h"
#include "tests/support/MainLoopThread.h"
#include "tests/support/TempDir.h"

using tavio::test::readFile;

namespace {

namespace fs = std::filesystem;
using platform::hybrid::HybridFramework;
using platform::hybrid::HybridInitResult;

class RecordingDelegate : public platform::hybrid::HybridInitDelegate {
public:
    void hybInitWebFrameworkDidCompleteWithResult(const HybridInitResult& result) override {
        onMainThread_ = platform::dispatch::MainQueue::shared().isMainThread();
        // A promise can be set only once, so each start() uses a delegate of its own.
        answer_.set_value(result);
    }
    HybridInitResult wait() {
        auto future = answer_.get_future();
        // Waits at most 10 seconds so that a completion that never arrives fails the test.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }
    bool onMainThread_ = false;

private:
    std::promise<HybridInitResult> answer_;
};


class HybridFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bundle());
        // Both paths are set before any start, so the framework reads the bundle and installs into
        // this test's own folders.
        platform::foundation::Bundle::setMainBundlePath(bundle());
        platform::foundation::Sandbox::setHome(temp_ / "home");
    }
    fs::path bundle() const { return temp_ / "demo.app"; }
    HybridInitResult start() {
        RecordingDelegate delegate;
        HybridFramework::shared().startWebFramework(delegate);
        auto result = delegate.wait();
        EXPECT_TRUE(delegate.onMainThread_);
        return result;
    }

    tavio::test::TempDir temp_;
    tavio::test::MainLoopThread loop_;
};

TEST_F(HybridFrameworkTest, FirstRunInstallsTheBundledPagesAndLaterRunsKeepTheInstalledOnes) {
    fs::create_directories(bundle() / "www" / "js");
    std::ofstream(bundle() / "www" / "index.html") << "bundled";
    std::ofstream(bundle() / "www" / "js" / "app.js") << "app";

    const auto first = start();
    EXPECT_EQ(first.status(), 0);
    // The bundled www is copied into the home's Application Support folder, and the main page is
    // served from there.
    const auto contentFolder = temp_ / "home" / "Library" / "Application Support" / "www";
    EXPECT_EQ(HybridFramework::shared().mainPagePath(), (contentFolder / "index.html").string());
    EXPECT_EQ(readFile(contentFolder / "js" / "app.js"), "app");

    // What the page changed in its content folder (downloads, markers) survives a restart.
    std::ofstream(contentFolder / "index.html") << "updated";
    // The second start keeps the installed copy, so the changed index.html is not overwritten by
    // the bundled one.
    EXPECT_EQ(start().status(), 0);
    EXPECT_EQ(readFile(contentFolder / "index.html"), "updated");
}

TEST_F(HybridFrameworkTest, WithoutAMainPageTheStartFailsAndSaysWhatIsMissing) {
    // Nothing has been created under the bundle yet, so the message must name the missing www
    // folder.
    const auto noFolder = start();
    EXPECT_NE(noFolder.status(), 0);
    EXPECT_NE(noFolder.message().find("www"), std::string::npos) << noFolder.message();

    // The folder now exists but has no index.html, so the failure must name that file instead.
    fs::create_directories(bundle() / "www");
    std::ofstream(bundle() / "www" / "other.html") << "x";
    const auto noMainPage = start();
    EXPECT_NE(noMainPage.status(), 0);
    EXPECT_NE(noMainPage.message().find("index.html"), std::string::npos) << noMainPage.message();
}

}  // namespace
