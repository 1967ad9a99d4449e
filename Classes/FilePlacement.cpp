#include "Classes/FilePlacement.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

bool FilePlacement::exists(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

bool FilePlacement::move(const fs::path& from, const fs::path& to) {
    if (from.empty() || to.empty()) return false;
    // RENAME_NOREPLACE makes the test for an existing target and the move one step.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EXDEV) return false;
    if (!copy(from, to)) return false;
    std::error_code error;
    fs::remove(from, error);
    return true;
}

bool FilePlacement::copy(const fs::path& from, const fs::path& to) {
    if (from.empty() || to.empty()) return false;
    std::error_code error;
    // Without overwrite the target is created exclusively, so not even a dangling link is followed.
    return fs::copy_file(from, to, fs::copy_options::none, error) && !error;
}
