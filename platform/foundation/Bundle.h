#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::foundation {

// The application bundle: a folder given at start, holding Info.plist and the resources.
class Bundle {
public:
    // Points the main bundle at a folder (the --bundle flag; tests use their own folders).
    // Until then the main bundle is the folder of the running executable.
    static void setMainBundlePath(std::filesystem::path path);
    static Bundle& mainBundle();

    std::filesystem::path bundlePath() const;

    // Info.plist as an object; an empty object when it is missing or not a dictionary.
    nlohmann::ordered_json infoDictionary() const;

    // CFBundleIdentifier; empty when missing.
    std::string bundleIdentifier() const;

    // The file "<name>.<type>" in the bundle folder (name alone when type is empty), when it
    // exists. Names that would leave the bundle folder find nothing.
    std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type) const;

private:
    Bundle();

    mutable std::mutex mutex_;
    std::filesystem::path path_;
    mutable std::optional<nlohmann::ordered_json> infoDictionary_;  // read once per path
};

}  // namespace platform::foundation
