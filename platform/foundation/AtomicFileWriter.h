#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace platform::foundation {

// Writes a file under a temporary name in the target's folder and renames it over the target
// on commit(), so that readers see either the old file or the whole new one, never a part.
// A writer that is destroyed without a successful commit() removes its temporary file.
//
// A synced commit flushes the data to the disk before the rename and the folder after it, so
// that after a crash or a power loss the target is the old file or the whole new one, never
// empty or cut short. The temporary name is short and does not grow with the target's, so any
// name the folder allows can be written.
//
// The writer holds an exclusive lock (flock) on its temporary file from the moment it makes it
// until the file bears the target's name or is gone. A temporary file that nobody holds locked
// was left by a writer that never ended (its process was killed): removeLeftovers() finds those.
class AtomicFileWriter {
public:
    enum class Durability {
        Synced,
        // Whole for readers, but a crash may leave an empty or short file: for files that are
        // made again from a synced source anyway (extracted entries of a cached archive).
        Unsynced,
    };

    explicit AtomicFileWriter(std::filesystem::path target, Durability durability = Durability::Synced);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool append(std::string_view bytes);
    bool commit();

    // The whole body in one go, synced; true when the target now holds exactly these bytes.
    static bool write(const std::filesystem::path& target, std::string_view bytes);

    // Whether a file name has the form of the writer's temporary files (".tavio-partial-" and 10
    // letters or digits). No other file may bear such a name, or removeLeftovers() would take
    // it: what names files after outside input (a URL, a zip entry) refuses these names.
    static bool isTemporaryName(std::string_view name);

    // Removes, in the folder and every folder below it, the temporary files that writers of
    // ended processes left, and logs each one. A file that a live writer holds, in this process
    // or another, stays. Answers how many were removed.
    static std::size_t removeLeftovers(const std::filesystem::path& folder);

private:
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    Durability durability_;
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace platform::foundation
