/*
 * Locates the application bundle folder and reads from it under one mutex per bundle. The main
 * bundle starts at the executable's folder; setMainBundlePath moves it and drops the cached
 * Info.plist, so the next infoDictionary() reads the new folder.
 */
#include "platform/foundation/Bundle.h"

#include <system_error>

#include "platform/foundation/PropertyList.h"

namespace platform::foundation {

namespace {

// Follows /proc/self/exe; when that link cannot be read, the current working folder stands in, and
// an empty path when that fails too.
std::filesystem::path executableFolder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path(error) : executable.parent_path();
}

// A name without a slash that is not "." or ".." names an entry directly inside the bundle folder.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Bundle::Bundle() : path_(executableFolder()) {}

Bundle& Bundle::mainBundle() {
    static Bundle bundle;
    return bundle;
}

void Bundle::setMainBundlePath(std::filesystem::path path) {
    Bundle& bundle = mainBundle();
    std::lock_guard lock(bundle.mutex_);
    bundle.path_ = std::move(path);
    bundle.infoDictionary_.reset();
}

std::filesystem::path Bundle::bundlePath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

nlohmann::ordered_json Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    if (!infoDictionary_) {
        auto info = PropertyList::readFile(path_ / "Info.plist");
        // A missing, unreadable or non-dictionary file caches an empty object, so it is not read
        // again until the path changes.
        infoDictionary_ = info && info->is_object() ? std::move(*info) : nlohmann::ordered_json::object();
    }
    return *infoDictionary_;
}

std::string Bundle::bundleIdentifier() const {
    const auto info = infoDictionary();
    const auto found = info.find("CFBundleIdentifier");
    return found != info.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    const std::string fileName = type.empty() ? name : name + "." + type;
    if (!isPlainFileName(fileName)) return std::nullopt;
    // bundlePath() takes the lock itself; an error from the file check counts as not found.
    auto candidate = bundlePath() / fileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
    return candidate;
}

}  // namespace platform::foundation
