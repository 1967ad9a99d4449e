#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavio::test {

// Writes real zip archives with minizip's zip API, including the kinds a hostile server
// could send: any entry name at all, symbolic-link entries, and sizes that lie.
class ZipBuilder {
public:
    struct Entry {
        std::string name;       // stored as given; a trailing "/" makes a folder entry
        std::string content;    // file bytes, or the link target of a symbolic link
        bool symbolicLink = false;
        bool stored = false;    // uncompressed, so that tests can damage known bytes
        // Deflated content recorded with this uncompressed size (and the real content's CRC)
        // in place of its true one. Below 4 GiB: the minizip we read with (1.1) does not
        // read zip64 sizes back on 64-bit systems.
        std::optional<std::uint64_t> declaredSize = std::nullopt;
    };

    static void write(const std::filesystem::path& archive, const std::vector<Entry>& entries);

    // Bytes of an archive with these entries, for serving over HTTP.
    static std::string bytes(const std::vector<Entry>& entries);
};

}  // namespace tavio::test
