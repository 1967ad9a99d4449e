#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace platform::foundation {

// The application's home folder and its Library folder.
class Sandbox {
public:
    // Sets the home folder (the --home flag; tests use their own folders).
    static void setHome(std::filesystem::path home);

    // The home folder given, else $XDG_DATA_HOME (or ~/.local/share) / the bundle identifier
    // (the executable's name when the bundle has none). Not created here.
    static std::filesystem::path home();

    // home()/Library, created on demand.
    static std::filesystem::path libraryDirectory();

    // A value made once per home folder and kept across runs (the device's identifiers): the
    // stored text under name, or make()'s text, stored first. Processes racing to make it all
    // end up with the one that was stored first.
    static std::string valueMadeOnce(const std::string& name, const std::function<std::string()>& make);
};

}  // namespace platform::foundation
