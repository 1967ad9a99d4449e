#pragma once

#include <filesystem>

// Moves and copies that never replace what is already at the target (a file, a folder or a
// link) and need the target's folder to exist. They answer whether the item was placed.
class FilePlacement {
public:
    static bool exists(const std::filesystem::path& path);
    static bool move(const std::filesystem::path& from, const std::filesystem::path& to);
    static bool copy(const std::filesystem::path& from, const std::filesystem::path& to);
};
