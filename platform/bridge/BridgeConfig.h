#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace platform::bridge {

// The bundle's bridge configuration, "BridgeConfig.plist": the dictionary "Plugins" maps the
// page's service names to plug-in class names.
class BridgeConfig {
public:
    BridgeConfig() = default;
    explicit BridgeConfig(std::map<std::string, std::string> classesByService);

    // From the main bundle; an empty configuration (logged) when the file is missing or bad.
    static BridgeConfig fromMainBundle();
    static BridgeConfig fromFile(const std::filesystem::path& file);

    std::optional<std::string> classForService(const std::string& service) const;

private:
    std::map<std::string, std::string> classesByService_;
};

}  // namespace platform::bridge
