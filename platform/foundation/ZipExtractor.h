#pragma once

#include <filesystem>
#include <system_error>

namespace platform::foundation {

// Extracts every entry of a zip archive into a folder with minizip: sub-folders are created,
// files of the same name are replaced, other files in the folder are left alone.
//
// Entry names come from whoever made the archive. Before anything is written every name is
// checked: an absolute name, a ".." component, or a name that would resolve outside the
// folder (through a symbolic link already in it) refuses the whole archive, as does a file
// named as AtomicFileWriter names its temporary files, which the next start would remove.
// Symbolic-link entries are skipped, never created.
//
// Sizes come from there too: an entry never writes more bytes than it declares, and an archive
// whose declared total does not fit the free space of the folder's file system is refused
// before anything is written.
class ZipExtractor {
public:
    enum class Outcome {
        // The archive opened, had at least one entry, and every entry was extracted intact.
        Extracted,
        // The archive itself cannot be read: missing, not a zip, empty, damaged (an entry that
        // fails its CRC check leaves any earlier file in place), an entry that fails its checks,
        // or two entries that cannot both be extracted (a file "x/a" and a file "x/a/b"). It
        // fails the same way wherever it is extracted.
        UnreadableArchive,
        // The archive's file could not be opened or read for a reason that is not about its
        // bytes: no file descriptor left, an I/O error, no permission. Reading it again later
        // may succeed.
        InaccessibleArchive,
        // The archive reads well, but its files cannot be written into the folder: too little
        // space, a file where a folder must go, no permission. Files written before the fault
        // stay; extracting again once the folder is fixed may succeed.
        UnwritableDestination,
    };

    static Outcome extract(const std::filesystem::path& archive, const std::filesystem::path& destination);
    // The same; for InaccessibleArchive, archiveFileError tells what the system answered.
    static Outcome extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                           std::error_code& archiveFileError);
};

}  // namespace platform::foundation
