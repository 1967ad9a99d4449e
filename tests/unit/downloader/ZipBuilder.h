#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavio::test {

// Writes real zip archives with minizip's zip API, including the kinds a hostile server
// could send: any entry name at all, and symbolic-link entries.
class ZipBuilder {
public:
    struct Entry {
        std::string name;       // stored as given; a trailing "/" makes a folder entry
        std::string content;    // file bytes, or the link target of a symbolic link
        bool symbolicLink = false;
        bool stored = false;    // uncompressed, so that tests can damage known bytes
    };

    static void write(const std::filesystem::path& archive, const std::vector<Entry>& entries);

    // Bytes of an archive with these entries, for serving over HTTP.
    static std::string bytes(const std::vector<Entry>& entries);
};

}  // namespace tavio::test
