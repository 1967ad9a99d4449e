/*
 * Builds real zip archives on disk with minizip's zip API for the downloader tests. write opens
 * the archive once and, for each entry, puts Unix mode bits for a link, a folder or a file into
 * the external attributes. It then adds the entry stored or deflated through the normal calls.
 * When a declared size is given, it deflates the entry here and closes it raw with that size and
 * the true CRC. bytes writes the same archive into a temporary folder and reads it back whole.
 */
#include "tests/unit/downloader/ZipBuilder.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace tavio::test {

namespace {

// Lets unique_ptr close the archive on every way out of write, a throw between entries included.
struct ZipCloser {
    void operator()(void* zip) const { zipClose(zip, nullptr); }
};

// Version made by: 3 in the high byte marks the entry as made on Unix, so readers take its mode
// from the upper 16 bits of the external attributes; 20 in the low byte is format version 2.0.
constexpr unsigned long madeOnUnix = (3UL << 8) | 20;

// Raw deflate, as a zip entry holds it.
std::string deflated(const std::string& content) {
    z_stream stream{};
    // Negative window bits make zlib write raw deflate, with no zlib header or trailer, which is
    // the form a zip entry holds.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound is the most that one Z_FINISH call can produce, so a single deflate call
    // finishes; out is then cut to total_out.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // The result is checked after deflateEnd so that the stream is freed on failure too.
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// An entry whose recorded uncompressed size is the given one rather than the content's.
void addWithDeclaredSize(zipFile zip, const ZipBuilder::Entry& entry, const zip_fileinfo& info) {
    const std::string data = deflated(entry.content);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                            static_cast<uInt>(entry.content.size()));
    // Raw set to 1 makes minizip take the bytes as already deflated and keep no CRC or size of its
    // own; the raw close then records the declared size with the CRC computed above.
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_BEST_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                madeOnUnix, 0, 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK ||
        zipCloseFileInZipRaw64(zip, *entry.declaredSize, crc) != ZIP_OK) {
        throw std::runtime_error("cannot add " + entry.name);
    }
}

}  // namespace

void ZipBuilder::write(const std::filesystem::path& archive, const std::vector<Entry>& entries) {
    const std::unique_ptr<void, ZipCloser> zip(zipOpen64(archive.c_str(), APPEND_STATUS_CREATE));
    if (!zip) throw std::runtime_error("cannot create " + archive.string());
    for (const auto& entry : entries) {
        zip_fileinfo info{};
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        const mode_t mode = entry.symbolicLink ? (S_IFLNK | 0777) : folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        // The mode goes into the upper 16 bits, where the made-on-Unix version tells readers to
        // look.
        info.external_fa = static_cast<uLong>(mode) << 16;
        if (entry.declaredSize) {
            addWithDeclaredSize(zip.get(), entry, info);
            continue;
        }
        // Method 0 stores the bytes unchanged, so a test can find and alter them at known offsets.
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

// The archive lives only as long as the temporary folder, so its bytes are read before folder goes
// out of scope.
std::string ZipBuilder::bytes(const std::vector<Entry>& entries) {
    const TempDir folder;
    const auto archive = folder / "archive.zip";
    write(archive, entries);
    std::ifstream in(archive, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavio::test
