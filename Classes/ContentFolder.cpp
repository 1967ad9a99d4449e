/*
 * Works out the content folder as text. `path` chains `baseFolder` and `contentName`. The Library
 * folder and system version are taken as arguments, so callers can pass fixed values. Failures to
 * find the Library folder or to walk the base folder end in empty text instead of exceptions.
 */
#include "Classes/ContentFolder.h"

#include <cctype>
#include <charconv>
#include <system_error>

#include "platform/foundation/Sandbox.h"
#include "platform/uikit/Device.h"

namespace fs = std::filesystem;

std::string ContentFolder::libraryFolder() {
    try {
        return platform::foundation::Sandbox::libraryDirectory().string();
    } catch (...) {
        return {};
    }
}

float ContentFolder::systemVersion() {
    return leadingNumber(platform::uikit::Device::currentDevice().systemVersion());
}

float ContentFolder::leadingNumber(std::string_view versionText) {
    // `from_chars` accepts neither leading spaces nor a '+', so both are skipped first. Fixed
    // format stops at the second dot, so " +5.1.1" gives 5.1. A failed parse, such as for "abc",
    // gives 0.
    while (!versionText.empty() && std::isspace(static_cast<unsigned char>(versionText.front()))) {
        versionText.remove_prefix(1);
    }
    if (!versionText.empty() && versionText.front() == '+') versionText.remove_prefix(1);
    float number = 0;
    const auto [end, error] = std::from_chars(versionText.data(), versionText.data() + versionText.size(), number,
                                              std::chars_format::fixed);
    return error == std::errc() ? number : 0.0f;
}

std::string ContentFolder::baseFolder(const std::string& libraryFolder, float systemVersion) {
    // The comparison is strict, so a version of 5.0 gives "Caches" and 5.1 gives "Application
    // Support".
    return appendingPathComponent(libraryFolder, systemVersion > 5.0f ? "Application Support" : "Caches");
}

std::string ContentFolder::contentName(const std::string& baseFolder) {
    if (baseFolder.empty()) return {};
    const fs::path base(baseFolder);
    std::error_code error;
    // Folders without permission are skipped. Any other error, at the start or while stepping,
    // ends the walk, and an empty name is returned.
    fs::recursive_directory_iterator walk(base, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        std::string relative = walk->path().lexically_relative(base).string();
        // The test is a prefix test, so a name like "wwwroot" also matches. A folder is listed
        // before its children, so a "www" folder wins over the files inside it.
        if (relative.starts_with("www")) return relative;
    }
    return {};
}

std::string ContentFolder::path(const std::string& libraryFolder, float systemVersion) {
    if (libraryFolder.empty()) return {};
    const std::string base = baseFolder(libraryFolder, systemVersion);
    return base + "/" + contentName(base);
}

std::string ContentFolder::appendingPathComponent(const std::string& folder, std::string_view component) {
    if (folder.empty()) return {};
    std::string joined = folder;
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    if (component.empty()) return joined;
    if (joined.back() != '/') joined += '/';
    joined += component;
    return joined;
}
