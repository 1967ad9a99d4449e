/*
 * Writes benchmark input files with minizip and stdio in fixed-size pieces. A noise generator
 * refills reusable buffers, a word sequence supplies compressible text, and each archive entry
 * goes through one open, write and close step that throws on any failure. Files and archives are
 * closed by their RAII holders even when a step throws.
 */
#include "BenchContent.h"

#include <minizip/zip.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct ZipCloser {
    // zipClose writes the archive's central directory, so an archive is only readable once its
    // holder has run this.
    void operator()(void* zip) const { zipClose(zip, nullptr); }
};

// xorshift64: fast, and its output does not compress.
class NoiseSource {
public:
    // Only whole 8-byte groups are written, and a tail shorter than 8 keeps its old bytes. The
    // state carries over between calls, so each fill gives new bytes.
    void fill(std::vector<char>& buffer) {
        for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            for (int b = 0; b < 8; ++b) buffer[i + static_cast<size_t>(b)] = static_cast<char>(state_ >> (8 * b));
        }
    }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

std::string textOf(size_t bytes, int seed) {
    static const char* const words[] = {"content ", "page ", "attachment ", "notice ", "archive ", "style ",
                                        "script ",  "user ", "message ",    "folder ", "image ",   "data "};
    std::string text;
    // The cast to unsigned keeps the index in 0..11, and i*7+3 picks the next word. For example,
    // seed 0 gives content, notice, content for i = 0, 3, 24. resize then cuts the last word to
    // the exact length.
    for (int i = seed; text.size() < bytes; i = i * 7 + 3) text += words[static_cast<unsigned>(i) % 12];
    text.resize(bytes);
    return text;
}

void addEntry(zipFile zip, const std::string& name, const std::vector<char>& bytes) {
    zip_fileinfo info{};
    // The || chain stops at the first failing call, so a failed open skips the write and the
    // close.
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK ||
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
        throw std::runtime_error("cannot add " + name);
    }
}

}  // namespace

void BenchContent::writeAttachment(const std::filesystem::path& file, std::uint64_t bytes) {
    const std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
    if (!out) throw std::runtime_error("cannot write " + file.string());
    NoiseSource noise;
    std::vector<char> buffer(1 << 20);
    // With 200 MiB this is exactly 200 full 1 MiB pieces; otherwise the last piece is shorter.
    for (std::uint64_t written = 0; written < bytes; written += buffer.size()) {
        noise.fill(buffer);
        const size_t piece = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), bytes - written));
        if (std::fwrite(buffer.data(), 1, piece, out.get()) != piece) throw std::runtime_error("short write");
    }
}

void BenchContent::writeArchive(const std::filesystem::path& file, int files, std::uint64_t archiveBytes) {
    const std::unique_ptr<void, ZipCloser> zip(zipOpen64(file.c_str(), APPEND_STATUS_CREATE));
    if (!zip) throw std::runtime_error("cannot write " + file.string());
    // The text part deflates to about a quarter; the noise part not at all.
    const size_t perFile = static_cast<size_t>(archiveBytes / static_cast<std::uint64_t>(files));
    const size_t textBytes = perFile / 5;
    const size_t noiseBytes = perFile - textBytes / 4;
    NoiseSource noise;
    std::vector<char> bytes(noiseBytes + textBytes);
    for (int i = 0; i < files; ++i) {
        noise.fill(bytes);
        const std::string text = textOf(textBytes, i);
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(noiseBytes));
        char name[64];
        std::snprintf(name, sizeof name, "part%02d/file%04d.bin", i % 50, i);
        addEntry(zip.get(), name, bytes);
    }
}

void BenchContent::writeAttachmentsFolderArchive(const std::filesystem::path& file) {
    const std::unique_ptr<void, ZipCloser> zip(zipOpen64(file.c_str(), APPEND_STATUS_CREATE));
    if (!zip) throw std::runtime_error("cannot write " + file.string());
    // A name ending in '/' with no bytes makes a folder entry.
    addEntry(zip.get(), "default/images/data/attachments/", {});
}
