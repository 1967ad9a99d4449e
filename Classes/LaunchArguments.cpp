/*
 * Turns the command line into LaunchArguments and applies them to the platform. fromCommandLine
 * calls parse on every argument after the program name, then either prints the usage or calls
 * apply. Any LaunchArgumentError thrown on the way becomes a message on err and exit status 2.
 * Parsing finishes before anything is applied, so a bad argument anywhere leaves every setting
 * untouched. apply has to set the bundle before it reads the main bundle's path, then sets the
 * home folder and the page settings.
 */
#include "Classes/LaunchArguments.h"

#include <charconv>
#include <ostream>
#include <system_error>

#include "platform/bridge/BridgeServer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Sandbox.h"

namespace fs = std::filesystem;

namespace {

// Every argument error ends with this status; only --help returns 0.
constexpr int usageStatus = 2;

// Errors about a value, which print no usage text; unknown flags throw with true instead.
LaunchArgumentError problem(const std::string& message) { return LaunchArgumentError(message, false); }

// from_chars into a 16-bit unsigned value refuses "70000" as out of range, "-1" for its sign and
// "8080x" for its trailing text.
std::uint16_t portNumber(std::string_view value) {
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (error != std::errc() || end != value.data() + value.size()) {
        throw problem("--port needs a number from 0 to 65535, got: " + std::string(value));
    }
    return port;
}

nlohmann::ordered_json settingsObject(std::string_view value) {
    // Non-throwing parse: bad JSON comes back discarded, and valid JSON that is not an object,
    // such as "[1]", is refused too.
    auto settings = nlohmann::ordered_json::parse(value, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) {
        throw problem("--page-settings needs a JSON object such as {\"key\": \"value\"}, got: " + std::string(value));
    }
    return settings;
}

}  // namespace

const std::string_view LaunchArguments::usage =
    "Usage: tavio_app [--bundle DIR] [--home DIR] [--port N] [--page-settings JSON]\n"
    "\n"
    "Serves the application bundle's web application on http://127.0.0.1 and prints the URL to open.\n"
    "  --bundle DIR          the application bundle (Info.plist, TavioSDK.plist, BridgeConfig.plist, www/);\n"
    "                        default: the folder of this program\n"
    "  --home DIR            the application's home folder (its Library folder and user defaults);\n"
    "                        default: $XDG_DATA_HOME or ~/.local/share, then the bundle identifier\n"
    "  --port N              the page's port on 127.0.0.1, 0 to 65535; 0 or absent: a free port\n"
    "  --page-settings JSON  a JSON object for this run only, which the page reads from\n"
    "                        /page-settings.json; default: {}\n"
    "  --help                this text\n";

LaunchArguments LaunchArguments::parse(const std::vector<std::string_view>& arguments) {
    LaunchArguments parsed;
    // A repeated flag overrides the earlier one: "--port 1 --port 2" gives port 2.
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view flag = arguments[index];
        // Help does not end parsing, so a later bad argument still reports an error instead of the
        // usage text.
        if (flag == "--help" || flag == "-h") {
            parsed.help = true;
            continue;
        }
        if (flag != "--bundle" && flag != "--home" && flag != "--port" && flag != "--page-settings") {
            throw LaunchArgumentError("unknown argument: " + std::string(flag), true);
        }
        // A value flag given as the last argument has nothing after it to take.
        if (index + 1 == arguments.size()) throw problem(std::string(flag) + " needs a value");
        const std::string_view value = arguments[++index];
        if (flag == "--bundle") {
            parsed.bundle = fs::path(value);
        } else if (flag == "--home") {
            parsed.home = fs::path(value);
        } else if (flag == "--port") {
            parsed.port = portNumber(value);
        } else {
            parsed.pageSettings = settingsObject(value);
        }
    }
    return parsed;
}

void LaunchArguments::apply() const {
    namespace foundation = platform::foundation;
    // Made absolute against the current folder now, so a later change of working folder does not
    // move the bundle.
    if (bundle) foundation::Bundle::setMainBundlePath(fs::absolute(*bundle));
    const fs::path bundlePath = foundation::Bundle::mainBundle().bundlePath();
    std::error_code error;
    // Checked after the override, so the default bundle folder is checked as well.
    if (!fs::is_directory(bundlePath, error)) {
        throw problem("no application bundle at " + bundlePath.string() + " (pass --bundle DIR)");
    }
    if (!fs::is_regular_file(bundlePath / "Info.plist", error)) {
        throw problem(bundlePath.string() + " is not an application bundle: it has no Info.plist");
    }
    if (home) {
        // Creates missing parents too; an existing folder is no error.
        fs::create_directories(*home, error);
        if (error) throw problem("cannot use " + home->string() + " as home: " + error.message());
        foundation::Sandbox::setHome(fs::absolute(*home));
    }
    // Passed on in every run, whether or not --page-settings was given.
    platform::bridge::BridgeServer::shared().setPageSettings(pageSettings);
}

std::variant<LaunchArguments, int> LaunchArguments::fromCommandLine(int argc, const char* const* argv,
                                                                    std::ostream& out, std::ostream& err) {
    try {
        // argv[0], the program's own name, is skipped.
        auto arguments = parse(std::vector<std::string_view>(argv + 1, argv + argc));
        if (arguments.help) {
            out << usage;
            return 0;
        }
        arguments.apply();
        return arguments;
    } catch (const LaunchArgumentError& error) {
        err << "tavio_app: " << error.what() << "\n";
        // Only an unknown argument adds the usage text after the message.
        if (error.callsForUsage()) err << "\n" << usage;
        return usageStatus;
    }
}
