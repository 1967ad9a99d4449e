// The bridge's test application: serves a test bundle through the real bridge server and
// start-up, like the product's main() does, with the test plug-in registered.
#include <utility>  // before Asio in C++20

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include <csignal>

#include <boost/asio/signal_set.hpp>

#include "BridgeTestPlugin.h"
#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/BridgeViewController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LargeBlocks.h"
#include "platform/foundation/Sandbox.h"
#include "platform/hybrid/HybridFramework.h"
#include "platform/hybrid/HybridInitDelegate.h"
#include "platform/uikit/Application.h"

namespace {

using namespace platform;

// Filled by parse; bundle and home are required, and port stays 0 unless --port is given.
struct Options {
    std::string bundle;
    std::string home;
    unsigned port = 0;
    bool startOnSignal = false;  // hold the start-up until SIGUSR1, so tests can see the splash
};

class TestHostDelegate : public hybrid::HybridInitDelegate {
public:
    // A nonzero status shows an alert and builds no view. On success the view controller is kept
    // in webView_, so it lives as long as this delegate, which main keeps for the whole run.
    void hybInitWebFrameworkDidCompleteWithResult(const hybrid::HybridInitResult& result) override {
        if (result.status() != 0) {
            uikit::Application::shared().showAlert("ERROR", result.message(), "OK");
            return;
        }
        webView_ = std::make_unique<bridge::BridgeViewController>();
        webView_->setStartPage(hybrid::HybridFramework::shared().mainPagePath());
        webView_->loadViewIfNeeded();
    }

private:
    std::unique_ptr<bridge::BridgeViewController> webView_;
};

// Each flag except --start-on-signal takes the next argument as its value, and unknown flags skip
// theirs. A value-taking flag in last place ends the loop, e.g. "--home /h --bundle" leaves bundle
// empty and exits with 2. std::stoul throws on a non-numeric port.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--start-on-signal") {
            options.startOnSignal = true;
            continue;
        }
        if (i + 1 == argc) break;
        const std::string value = argv[++i];
        if (flag == "--bundle") options.bundle = value;
        else if (flag == "--home") options.home = value;
        else if (flag == "--port") options.port = static_cast<unsigned>(std::stoul(value));
    }
    if (options.bundle.empty() || options.home.empty()) {
        std::cerr << "usage: bridge_test_host --bundle DIR --home DIR [--port N] [--start-on-signal]\n";
        std::exit(2);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    foundation::LargeBlocks::returnToSystemWhenFreed();
    const auto options = parse(argc, argv);
    foundation::Bundle::setMainBundlePath(options.bundle);
    foundation::Sandbox::setHome(options.home);
    BridgeTestPlugin::registerActions();

    std::string url;
    try {
        // A listen failure arrives as std::system_error and ends the process with status 1; on
        // success start returns the URL to print.
        url = bridge::BridgeServer::shared().start(static_cast<std::uint16_t>(options.port));
    } catch (const std::system_error& error) {
        std::cerr << "bridge_test_host: cannot listen on port " << options.port << ": " << error.what() << "\n";
        return 1;
    }
    // std::endl flushes, so a driver reading stdout gets the URL before run() blocks.
    std::cout << "URL: " << url << std::endl;

    // The delegate and startSignal are locals captured by reference below; they stay valid because
    // run() blocks until the main loop ends.
    TestHostDelegate delegate;
    auto& mainQueue = dispatch::MainQueue::shared();
    boost::asio::signal_set startSignal(mainQueue.context());
    // The splash is always shown first; the start then follows at once, or after SIGUSR1 when
    // --start-on-signal was given.
    mainQueue.async([&] {
        hybrid::HybridFramework::shared().showSplash();
        if (!options.startOnSignal) {
            hybrid::HybridFramework::shared().startWebFramework(delegate);
            return;
        }
        startSignal.add(SIGUSR1);
        // An error means the wait ended without the signal, e.g. when it was cancelled, and then
        // nothing starts.
        startSignal.async_wait([&](const boost::system::error_code& error, int) {
            if (!error) hybrid::HybridFramework::shared().startWebFramework(delegate);
        });
    });
    mainQueue.run();
}
