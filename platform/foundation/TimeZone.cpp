/*
 * Finds the host's zone name by trying, in order, a non-empty TZ variable, the path after
 * "zoneinfo/" in the /etc/localtime link, and the first line of /etc/timezone, falling back to
 * "UTC".
 */
#include "platform/foundation/TimeZone.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::foundation {

std::string TimeZone::defaultTimeZoneName() {
    // A leading colon, as in ":Europe/Paris", is dropped.
    if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? std::string(tz + 1) : std::string(tz);
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/etc/localtime", error).string();
    if (const auto at = target.find("zoneinfo/"); !error && at != std::string::npos) return target.substr(at + 9);
    std::ifstream file("/etc/timezone");
    std::string name;
    if (file && std::getline(file, name) && !name.empty()) return name;
    return "UTC";
}

}  // namespace platform::foundation
