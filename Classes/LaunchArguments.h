#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// A command line the application cannot run with. Only an unknown flag calls for the usage
// text; every other problem is told in one line.
class LaunchArgumentError : public std::invalid_argument {
public:
    LaunchArgumentError(const std::string& message, bool callsForUsage)
        : std::invalid_argument(message), callsForUsage_(callsForUsage) {}
    bool callsForUsage() const { return callsForUsage_; }

private:
    bool callsForUsage_;
};

// What tavio_app was started with: the bundle to run, its home folder, the page's port and the
// settings this run hands the page.
struct LaunchArguments {
    std::optional<std::filesystem::path> bundle;
    std::optional<std::filesystem::path> home;
    std::uint16_t port = 0;
    nlohmann::ordered_json pageSettings = nlohmann::ordered_json::object();
    bool help = false;

    static const std::string_view usage;

    // Throws LaunchArgumentError.
    static LaunchArguments parse(const std::vector<std::string_view>& arguments);

    // Main thread, before the run loop. Points the bundle and the home folder where the
    // arguments say and hands the page settings to the bridge server. Throws
    // LaunchArgumentError when the bundle is no bundle or the home cannot be made.
    void apply() const;

    // Parses and applies argv. Prints the usage for --help (to out) or the error (to err).
    // Holds the arguments when the application should start, else the exit status.
    static std::variant<LaunchArguments, int> fromCommandLine(int argc, const char* const* argv, std::ostream& out,
                                                              std::ostream& err);
};
