#include "tests/unit/downloader/ZipBuilder.h"

#include <minizip/zip.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace tavio::test {

namespace {

struct ZipCloser {
    void operator()(void* zip) const { zipClose(zip, nullptr); }
};

constexpr unsigned long madeOnUnix = (3UL << 8) | 20;

}  // namespace

void ZipBuilder::write(const std::filesystem::path& archive, const std::vector<Entry>& entries) {
    const std::unique_ptr<void, ZipCloser> zip(zipOpen64(archive.c_str(), APPEND_STATUS_CREATE));
    if (!zip) throw std::runtime_error("cannot create " + archive.string());
    for (const auto& entry : entries) {
        zip_fileinfo info{};
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        const mode_t mode = entry.symbolicLink ? (S_IFLNK | 0777) : folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        info.external_fa = static_cast<uLong>(mode) << 16;
        const int method = entry.stored ? 0 : Z_DEFLATED;
        const int level = entry.stored ? 0 : Z_DEFAULT_COMPRESSION;
        if (zipOpenNewFileInZip4(zip.get(), entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level,
                                 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeOnUnix, 0) != ZIP_OK ||
            zipWriteInFileInZip(zip.get(), entry.content.data(), static_cast<unsigned>(entry.content.size())) !=
                ZIP_OK ||
            zipCloseFileInZip(zip.get()) != ZIP_OK) {
            throw std::runtime_error("cannot add " + entry.name);
        }
    }
}

std::string ZipBuilder::bytes(const std::vector<Entry>& entries) {
    const TempDir folder;
    const auto archive = folder / "archive.zip";
    write(archive, entries);
    std::ifstream in(archive, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavio::test
