#include "platform/foundation/ZipExtractor.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/foundation/AtomicFileWriter.h"

namespace platform::foundation {

namespace fs = std::filesystem;
using Outcome = ZipExtractor::Outcome;

namespace {

struct UnzipClose {
    void operator()(void* archive) const { unzClose(archive); }
};
using UnzipArchive = std::unique_ptr<void, UnzipClose>;

// minizip's own stdio file functions, noting the first error of the system's that opening or
// reading the archive's file met: minizip tells only that it failed, and such a failure is not
// about the archive's bytes. A missing file is not noted: there is no archive to keep.
class ArchiveFileAccess {
public:
    ArchiveFileAccess() {
        fill_fopen64_filefunc(&standard_);
        noting_ = standard_;
        noting_.zopen64_file = &open;
        noting_.zread_file = &read;
        noting_.opaque = this;  // the standard functions do not use theirs
    }
    ArchiveFileAccess(const ArchiveFileAccess&) = delete;
    ArchiveFileAccess& operator=(const ArchiveFileAccess&) = delete;

    zlib_filefunc64_def* functions() { return &noting_; }
    const std::error_code& error() const { return error_; }

private:
    static ArchiveFileAccess& of(voidpf opaque) { return *static_cast<ArchiveFileAccess*>(opaque); }

    static voidpf ZCALLBACK open(voidpf opaque, const void* fileName, int mode) {
        ArchiveFileAccess& self = of(opaque);
        errno = 0;
        voidpf stream = self.standard_.zopen64_file(self.standard_.opaque, fileName, mode);
        if (!stream && errno != ENOENT && errno != ENOTDIR) self.note(errno);
        return stream;
    }

    static uLong ZCALLBACK read(voidpf opaque, voidpf stream, void* buffer, uLong size) {
        ArchiveFileAccess& self = of(opaque);
        errno = 0;
        const uLong got = self.standard_.zread_file(self.standard_.opaque, stream, buffer, size);
        if (got < size && self.standard_.zerror_file(self.standard_.opaque, stream) != 0) self.note(errno);
        return got;
    }

    void note(int errorNumber) {
        if (!error_) error_ = std::error_code(errorNumber != 0 ? errorNumber : EIO, std::generic_category());
    }

    zlib_filefunc64_def standard_{};
    zlib_filefunc64_def noting_{};
    std::error_code error_;
};

// Closes the entry that is open for reading; reports a CRC mismatch through close().
class OpenEntry {
public:
    explicit OpenEntry(unzFile archive) : archive_(archive), open_(unzOpenCurrentFile(archive) == UNZ_OK) {}
    ~OpenEntry() { close(); }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

    bool isOpen() const { return open_; }
    bool close() {
        if (!open_) return true;
        open_ = false;
        return unzCloseCurrentFile(archive_) == UNZ_OK;
    }

private:
    unzFile archive_;
    bool open_;
};

enum class EntryKind { File, Folder, SymbolicLink };

struct PlannedEntry {
    EntryKind kind;
    fs::path target;
    std::uint64_t declaredSize;  // the most bytes a file entry may write
};

constexpr unsigned long unixHost = 3;

struct EntryInfo {
    std::string name;
    unz_file_info64 info;
};

std::optional<EntryInfo> currentEntryInfo(unzFile archive) {
    EntryInfo entry{};
    if (unzGetCurrentFileInfo64(archive, &entry.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return std::nullopt;
    }
    entry.name.resize(entry.info.size_filename);
    if (unzGetCurrentFileInfo64(archive, &entry.info, entry.name.data(), static_cast<uLong>(entry.name.size()),
                                nullptr, 0, nullptr, 0) != UNZ_OK) {
        return std::nullopt;
    }
    return entry;
}

EntryKind kindOf(const EntryInfo& entry) {
    const bool madeOnUnix = (entry.info.version >> 8) == unixHost;
    if (madeOnUnix && S_ISLNK(static_cast<mode_t>(entry.info.external_fa >> 16))) return EntryKind::SymbolicLink;
    return entry.name.ends_with('/') ? EntryKind::Folder : EntryKind::File;
}

// The entry's path below the destination, or nothing when the name could point elsewhere.
std::optional<fs::path> relativePathOf(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path relative;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view component = name.substr(start, end - start);
        if (component == "..") return std::nullopt;
        if (!component.empty() && component != ".") relative /= fs::path(std::string(component));
        start = end + 1;
    }
    return relative;
}

bool isWithin(const fs::path& candidate, const fs::path& folder) {
    auto [folderEnd, candidateAt] = std::mismatch(folder.begin(), folder.end(), candidate.begin(), candidate.end());
    return folderEnd == folder.end();
}

// Free bytes for an unprivileged writer on the file system that holds the folder, or the
// nearest of its parents that exists.
std::optional<std::uint64_t> availableBytes(const fs::path& destination) {
    std::error_code error;
    fs::path folder = fs::absolute(destination, error);
    while (!fs::exists(folder, error) && folder.has_relative_path()) folder = folder.parent_path();
    struct statvfs space {};
    if (statvfs(folder.c_str(), &space) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

std::uint64_t declaredTotal(const std::vector<PlannedEntry>& plan) {
    std::uint64_t total = 0;
    for (const auto& entry : plan) {
        if (entry.kind != EntryKind::File) continue;
        if (entry.declaredSize > std::numeric_limits<std::uint64_t>::max() - total) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        total += entry.declaredSize;
    }
    return total;
}

// Two entries that cannot both be extracted, whatever the folder holds: a file that another
// entry needs as a folder, or a file and a folder of the same name. Sorted by path, the entries
// below a name follow it directly, so comparing neighbours finds every clash.
bool entriesClash(const std::vector<PlannedEntry>& plan) {
    std::vector<const PlannedEntry*> written;
    for (const auto& entry : plan) {
        if (entry.kind != EntryKind::SymbolicLink) written.push_back(&entry);
    }
    std::sort(written.begin(), written.end(), [](const auto* a, const auto* b) { return a->target < b->target; });
    for (size_t i = 1; i < written.size(); ++i) {
        const PlannedEntry& before = *written[i - 1];
        const PlannedEntry& after = *written[i];
        if (before.target == after.target) {
            if (before.kind != after.kind) return true;
        } else if (before.kind == EntryKind::File && isWithin(after.target, before.target)) {
            return true;
        }
    }
    return false;
}

// Checks every entry before anything is written: the plan, or why the archive is refused.
// A name that is no path below the folder is the archive's fault; a folder that cannot be
// looked into, or has too little space, is the destination's.
std::variant<std::vector<PlannedEntry>, Outcome> planExtraction(unzFile archive, const fs::path& destination) {
    std::error_code error;
    const fs::path resolvedDestination = fs::weakly_canonical(destination, error);
    if (error) return Outcome::UnwritableDestination;

    std::vector<PlannedEntry> plan;
    int step = unzGoToFirstFile(archive);
    for (; step == UNZ_OK; step = unzGoToNextFile(archive)) {
        const auto entry = currentEntryInfo(archive);
        if (!entry) return Outcome::UnreadableArchive;
        const auto relative = relativePathOf(entry->name);
        if (!relative) return Outcome::UnreadableArchive;
        // Resolves links that already exist below the destination.
        const fs::path resolvedTarget = fs::weakly_canonical(resolvedDestination / *relative, error);
        if (error) return Outcome::UnwritableDestination;
        if (!isWithin(resolvedTarget, resolvedDestination)) return Outcome::UnreadableArchive;
        const EntryKind kind = kindOf(*entry);
        if (kind == EntryKind::File && AtomicFileWriter::isTemporaryName(relative->filename().native())) {
            return Outcome::UnreadableArchive;
        }
        plan.push_back({kind, resolvedDestination / *relative, entry->info.uncompressed_size});
    }
    // A damaged central directory ends the walk early: refuse rather than extract a part.
    if (step != UNZ_END_OF_LIST_OF_FILE || plan.empty() || entriesClash(plan)) return Outcome::UnreadableArchive;
    // Every replaced file is written beside the old one before it goes, so all of it must fit.
    const auto available = availableBytes(resolvedDestination);
    if (!available || declaredTotal(plan) > *available) return Outcome::UnwritableDestination;
    return plan;
}

// Writes no more than the entry declares: its bytes are the archive maker's word, not ours.
Outcome extractCurrentFile(unzFile archive, const fs::path& target, std::uint64_t declaredSize) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    OpenEntry entry(archive);
    if (!entry.isOpen()) return Outcome::UnreadableArchive;
    // Not synced: the archive is, and every request that finds it cached extracts it again.
    AtomicFileWriter writer(target, AtomicFileWriter::Durability::Unsynced);
    if (!writer.isOpen()) return Outcome::UnwritableDestination;
    std::array<char, 64 * 1024> buffer;
    std::uint64_t remaining = declaredSize;
    for (;;) {
        const int read = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (read < 0) return Outcome::UnreadableArchive;
        if (read == 0) break;
        if (static_cast<std::uint64_t>(read) > remaining) return Outcome::UnreadableArchive;
        remaining -= static_cast<std::uint64_t>(read);
        if (!writer.append(std::string_view(buffer.data(), static_cast<size_t>(read)))) {
            return Outcome::UnwritableDestination;
        }
    }
    // The CRC is checked when the entry closes: a damaged entry never replaces a good file.
    if (!entry.close()) return Outcome::UnreadableArchive;
    return writer.commit() ? Outcome::Extracted : Outcome::UnwritableDestination;
}

Outcome extractPlanned(unzFile archive, const std::vector<PlannedEntry>& plan) {
    size_t index = 0;
    for (int step = unzGoToFirstFile(archive); step == UNZ_OK && index < plan.size();
         step = unzGoToNextFile(archive), ++index) {
        const PlannedEntry& entry = plan[index];
        switch (entry.kind) {
            case EntryKind::SymbolicLink:
                break;
            case EntryKind::Folder: {
                std::error_code error;
                fs::create_directories(entry.target, error);
                if (!fs::is_directory(entry.target, error)) return Outcome::UnwritableDestination;
                break;
            }
            case EntryKind::File:
                if (const Outcome outcome = extractCurrentFile(archive, entry.target, entry.declaredSize);
                    outcome != Outcome::Extracted) {
                    return outcome;
                }
                break;
        }
    }
    return index == plan.size() ? Outcome::Extracted : Outcome::UnreadableArchive;
}

}  // namespace

Outcome ZipExtractor::extract(const fs::path& archivePath, const fs::path& destination) {
    std::error_code ignored;
    return extract(archivePath, destination, ignored);
}

Outcome ZipExtractor::extract(const fs::path& archivePath, const fs::path& destination,
                              std::error_code& archiveFileError) {
    archiveFileError.clear();
    if (destination.empty()) return Outcome::UnwritableDestination;  // would mean the working folder
    ArchiveFileAccess access;
    const Outcome outcome = [&] {
        const UnzipArchive archive(unzOpen2_64(archivePath.c_str(), access.functions()));
        if (!archive) return Outcome::UnreadableArchive;
        const auto planned = planExtraction(archive.get(), destination);
        if (const auto* refusal = std::get_if<Outcome>(&planned)) return *refusal;
        return extractPlanned(archive.get(), std::get<std::vector<PlannedEntry>>(planned));
    }();
    if (outcome != Outcome::UnreadableArchive || !access.error()) return outcome;
    archiveFileError = access.error();
    return Outcome::InaccessibleArchive;
}

}  // namespace platform::foundation
