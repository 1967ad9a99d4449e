// The application: serves the bundle's web application to a browser on 127.0.0.1 and runs the
// platform's application main loop with MyAppDelegate as the application delegate.
#include <utility>  // before Asio in C++20

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include "Classes/Downloader.h"
#include "Classes/IsFileExist.h"
#include "Classes/MyAppDelegate.h"
#include "Classes/SsoPlugin.h"
#include "Classes/TavioPushMessagePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/bridge/BridgeServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Application.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view usage =
    "Usage: tavio_app [--bundle DIR] [--home DIR] [--port N]\n"
    "\n"
    "Serves the application bundle's web application on http://127.0.0.1 and prints the URL to open.\n"
    "  --bundle DIR  the application bundle (Info.plist, TavioSDK.plist, BridgeConfig.plist, www/);\n"
    "                default: the folder of this program\n"
    "  --home DIR    the application's home folder (its Library folder and user defaults);\n"
    "                default: $XDG_DATA_HOME or ~/.local/share, then the bundle identifier\n"
    "  --port N      the page's port on 127.0.0.1; 0 or absent: a free port\n"
    "  --help        this text\n";

struct LaunchArguments {
    std::optional<fs::path> bundle;
    std::optional<fs::path> home;
    std::uint16_t port = 0;
    bool help = false;
};

// Throws std::invalid_argument with a message a person can act on.
LaunchArguments parseArguments(const std::vector<std::string_view>& arguments) {
    LaunchArguments parsed;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view flag = arguments[index];
        if (flag == "--help" || flag == "-h") {
            parsed.help = true;
            continue;
        }
        if (flag != "--bundle" && flag != "--home" && flag != "--port") {
            throw std::invalid_argument("unknown argument: " + std::string(flag));
        }
        if (index + 1 == arguments.size()) throw std::invalid_argument(std::string(flag) + " needs a value");
        const std::string_view value = arguments[++index];
        if (flag == "--bundle") {
            parsed.bundle = fs::path(value);
        } else if (flag == "--home") {
            parsed.home = fs::path(value);
        } else {
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed.port);
            if (error != std::errc() || end != value.data() + value.size()) {
                throw std::invalid_argument("--port needs a number from 0 to 65535, got: " + std::string(value));
            }
        }
    }
    return parsed;
}

// The bundle must be a folder with an Info.plist; the home folder must be creatable.
void applyFolders(const LaunchArguments& arguments) {
    namespace foundation = platform::foundation;
    if (arguments.bundle) foundation::Bundle::setMainBundlePath(fs::absolute(*arguments.bundle));
    const fs::path bundle = foundation::Bundle::mainBundle().bundlePath();
    std::error_code error;
    if (!fs::is_directory(bundle, error)) {
        throw std::invalid_argument("no application bundle at " + bundle.string() + " (pass --bundle DIR)");
    }
    if (!fs::is_regular_file(bundle / "Info.plist", error)) {
        throw std::invalid_argument(bundle.string() + " is not an application bundle: it has no Info.plist");
    }
    if (arguments.home) {
        fs::create_directories(*arguments.home, error);
        if (error) throw std::invalid_argument("cannot use " + arguments.home->string() + " as home: " + error.message());
        foundation::Sandbox::setHome(fs::absolute(*arguments.home));
    }
}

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
    LaunchArguments arguments;
    try {
        arguments = parseArguments(std::vector<std::string_view>(argv + 1, argv + argc));
        if (arguments.help) {
            std::cout << usage;
            return 0;
        }
        applyFolders(arguments);
    } catch (const std::invalid_argument& problem) {
        std::cerr << "tavio_app: " << problem.what() << "\n\n" << usage;
        return 2;
    }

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
