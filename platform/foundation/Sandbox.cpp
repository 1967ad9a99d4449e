/*
 * Works out the application's data folder and keeps values that must stay the same across runs and
 * processes. home() gives an override set by setHome first, otherwise a folder named for the
 * application under the user's data home; libraryDirectory and valueMadeOnce build on it.
 * valueMadeOnce publishes a value with link() so that concurrent makers agree on one.
 */
#include "platform/foundation/Sandbox.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/foundation/Bundle.h"

namespace platform::foundation {

namespace {

struct HomeSetting {
    std::mutex mutex;
    std::optional<std::filesystem::path> home;
};

// A function-local static is built on first use, from any thread, so setHome and home can run
// before main.
HomeSetting& homeSetting() {
    static HomeSetting setting;
    return setting;
}

std::filesystem::path dataHome() {
    // XDG_DATA_HOME counts only when absolute; otherwise HOME/.local/share, then the temporary
    // folder when HOME is unset or empty.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    if (const char* userHome = std::getenv("HOME"); userHome && *userHome) {
        return std::filesystem::path(userHome) / ".local" / "share";
    }
    return std::filesystem::temp_directory_path();
}

std::string applicationFolderName() {
    std::string name = Bundle::mainBundle().bundleIdentifier();
    // An identifier that is empty, a dot name or holds a slash would leave or nest the data
    // folder, so the executable's name, then a fixed name, takes its place.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        std::error_code error;
        name = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
        if (error || name.empty()) name = "tavio";
    }
    return name;
}

}  // namespace

void Sandbox::setHome(std::filesystem::path home) {
    auto& setting = homeSetting();
    std::lock_guard lock(setting.mutex);
    setting.home = std::move(home);
}

std::filesystem::path Sandbox::home() {
    {
        auto& setting = homeSetting();
        std::lock_guard lock(setting.mutex);
        if (setting.home) return *setting.home;
    }
    return dataHome() / applicationFolderName();
}

std::filesystem::path Sandbox::libraryDirectory() {
    auto library = home() / "Library";
    std::error_code error;
    // Errors are ignored; a folder that could not be made shows up when something is written into
    // it.
    std::filesystem::create_directories(library, error);
    return library;
}

std::string Sandbox::valueMadeOnce(const std::string& name, const std::function<std::string()>& make) {
    const auto folder = home() / ".platform";
    const auto file = folder / name;
    const auto readStored = [&file]() -> std::string {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    // An empty or unreadable file counts as no value, so make is run again.
    if (auto stored = readStored(); !stored.empty()) return stored;

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string made = make();
    // The process id in the draft's name keeps other processes from writing into this draft.
    const auto draft = folder / (name + ".draft." + std::to_string(::getpid()));
    {
        std::ofstream out(draft, std::ios::binary | std::ios::trunc);
        out << made;
        if (!out.flush()) return made;
    }
    // link() publishes the complete draft only when no value exists yet.
    ::link(draft.c_str(), file.c_str());
    std::filesystem::remove(draft, error);
    auto stored = readStored();
    return stored.empty() ? made : stored;
}

}  // namespace platform::foundation
