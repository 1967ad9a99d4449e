#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Where the web application's own files live. Worked out afresh at every call, nothing cached:
//   Library folder  the sandbox's Library folder (empty text when there is none)
//   base folder     Library + "/Application Support" when the system version is above 5.0,
//                   else Library + "/Caches"
//   content name    the first path below the base folder, at any depth and in the order the
//                   file system lists them, that begins with "www"; empty when none
//   content folder  base folder + "/" + content name (so a trailing "/" when the name is empty)
// Every path is text; an empty Library folder gives empty paths all the way down.
class ContentFolder {
public:
    static std::string libraryFolder();

    // The device's system version text read as a float: its leading number counts
    // ("5.1.1" gives 5.1, "8.3" gives 8.3, text without a leading number gives 0).
    static float systemVersion();
    static float leadingNumber(std::string_view versionText);

    static std::string baseFolder(const std::string& libraryFolder, float systemVersion);
    static std::string contentName(const std::string& baseFolder);
    static std::string path(const std::string& libraryFolder, float systemVersion);

    // The Library-style "append as a path component": one "/" between the two, none doubled;
    // empty when the folder is empty, so that a missing Library folder never becomes "/".
    static std::string appendingPathComponent(const std::string& folder, std::string_view component);
};
