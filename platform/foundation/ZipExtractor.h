#pragma once

#include <filesystem>

namespace platform::foundation {

// Extracts every entry of a zip archive into a folder with minizip: sub-folders are created,
// files of the same name are replaced, other files in the folder are left alone.
//
// Entry names come from whoever made the archive. Before anything is written every name is
// checked: an absolute name, a ".." component, or a name that would resolve outside the
// folder (through a symbolic link already in it) refuses the whole archive. Symbolic-link
// entries are skipped, never created.
//
// Sizes come from there too: an entry never writes more bytes than it declares, and an archive
// whose declared total does not fit the free space of the folder's file system is refused
// before anything is written.
class ZipExtractor {
public:
    // True when the archive opened, had at least one entry, and every entry was extracted
    // intact (a damaged entry fails its CRC check and leaves any earlier file in place).
    static bool extract(const std::filesystem::path& archive, const std::filesystem::path& destination);
};

}  // namespace platform::foundation
