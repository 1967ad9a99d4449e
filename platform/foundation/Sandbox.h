#pragma once

#include <filesystem>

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
};

}  // namespace platform::foundation
