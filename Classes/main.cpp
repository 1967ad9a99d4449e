// The application: serves the bundle's web application to a browser on 127.0.0.1 and runs the
// platform's application main loop with MyAppDelegate as the application delegate.
#include <utility>  // before Asio in C++20

#include <cstdint>
#include <iostream>
#include <string>
#include <system_error>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include "Classes/Downloader.h"
#include "Classes/IsFileExist.h"
#include "Classes/LaunchArguments.h"
#include "Classes/MyAppDelegate.h"
#include "Classes/SsoPlugin.h"
#include "Classes/TavioPushMessagePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/bridge/BridgeServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Application.h"

namespace {

void registerPlugins(platform::bridge::BridgePluginRegistry& registry) {
    TavioPushMessagePlugin::registerClass(registry);
    Downloader::registerClass(registry);
    IsFileExist::registerClass(registry);
    SsoPlugin::registerClass(registry);
}

std::string listenFailure(std::uint16_t port, bool addressInUse, const char* what) {
    if (addressInUse) {
        return "port " + std::to_string(port) + " on 127.0.0.1 is busy; pick another with --port N, or 0 for a free one";
    }
    return "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + what;
}

// The platform's application main: installs the delegate, delivers the launch on the main
// run loop and runs it until SIGINT or SIGTERM, when the delegate hears of the termination.
int applicationMain(const std::shared_ptr<platform::uikit::ApplicationDelegate>& delegate) {
    auto& application = platform::uikit::Application::shared();
    auto& mainQueue = platform::dispatch::MainQueue::shared();
    application.setDelegate(delegate);

    boost::asio::signal_set stopSignals(mainQueue.context(), SIGINT, SIGTERM);
    stopSignals.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        delegate->applicationWillTerminate(application);
        mainQueue.stop();
    });
    mainQueue.async([&] { delegate->didFinishLaunchingWithOptions(application, nlohmann::ordered_json::object()); });
    mainQueue.run();

    platform::foundation::UserDefaults::standard().synchronize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto launch = LaunchArguments::fromCommandLine(argc, argv, std::cout, std::cerr);
    if (const int* exitStatus = std::get_if<int>(&launch)) return *exitStatus;
    const auto& arguments = std::get<LaunchArguments>(launch);

    registerPlugins(platform::bridge::BridgePluginRegistry::shared());
    try {
        const std::string url = platform::bridge::BridgeServer::shared().start(arguments.port);
        std::cout << "URL: " << url << std::endl;
    } catch (const std::system_error& failure) {
        std::cerr << "tavio_app: "
                  << listenFailure(arguments.port, failure.code() == std::errc::address_in_use, failure.what()) << "\n";
        return 1;
    } catch (const boost::system::system_error& failure) {
        std::cerr << "tavio_app: "
                  << listenFailure(arguments.port, failure.code() == boost::asio::error::address_in_use, failure.what())
                  << "\n";
        return 1;
    }
    return applicationMain(std::make_shared<MyAppDelegate>());
}
