// The application: serves the bundle's web application to a browser on 127.0.0.1 and runs the
// platform's application main loop with MyAppDelegate as the application delegate until
// SIGINT, SIGTERM or SIGHUP.
#include <utility>  // before Asio in C++20

#include <cstdint>
#include <iostream>
#include <string>
#include <system_error>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "Classes/ApplicationProcess.h"
#include "Classes/Downloader.h"
#include "Classes/IsFileExist.h"
#include "Classes/LaunchArguments.h"
#include "Classes/MyAppDelegate.h"
#include "Classes/SsoPlugin.h"
#include "Classes/TavioPushMessagePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/LargeBlocks.h"
#include "platform/foundation/Sandbox.h"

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

}  // namespace

int main(int argc, char** argv) {
    platform::foundation::LargeBlocks::returnToSystemWhenFreed();
    // Owns the run loop, the queues, the bridge server and the application object, and ends
    // them in order at SIGINT, SIGTERM, SIGHUP or a normal end. First, so that the launch's settings
    // reach the objects that serve.
    ApplicationProcess process;
    const auto launch = LaunchArguments::fromCommandLine(argc, argv, std::cout, std::cerr);
    if (const int* exitStatus = std::get_if<int>(&launch)) return *exitStatus;
    const auto& arguments = std::get<LaunchArguments>(launch);

    // A run that was killed left its half-written files behind; a live run on this home keeps its own.
    platform::foundation::AtomicFileWriter::removeLeftovers(platform::foundation::Sandbox::libraryDirectory());
    registerPlugins(platform::bridge::BridgePluginRegistry::shared());
    try {
        const std::string url = process.startServing(arguments.port);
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
    return process.run(std::make_shared<MyAppDelegate>());
}
