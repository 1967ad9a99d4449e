// Archives from a download server, extracted into a folder that already holds symbolic links
// pointing out of it: nothing may be written outside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/ZipExtractor.h"

namespace fs = std::filesystem;
using platform::foundation::ZipExtractor;

namespace {

const std::string outsideText = "outside, not to be touched";

// <base>/archive.zip, <base>/destination (links "up" -> <base>/outside, "file" -> <base>/outside.txt,
// "self" -> ".", "abs" -> "/"), <base>/outside (empty) and <base>/outside.txt.
struct Scene {
    fs::path base;

    Scene() {
        std::string pattern = (fs::temp_directory_path() / "tavio-fuzz-zip-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        base = pattern;
        fs::create_directory(base / "outside");
        std::ofstream(base / "outside.txt", std::ios::binary) << outsideText;
    }
    ~Scene() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    fs::path archive() const { return base / "archive.zip"; }
    fs::path destination() const { return base / "destination"; }

    void reset(const std::uint8_t* data, std::size_t size) const {
        fs::remove_all(destination());
        fs::create_directory(destination());
        fs::create_directory_symlink(base / "outside", destination() / "up");
        fs::create_symlink(base / "outside.txt", destination() / "file");
        fs::create_directory_symlink(".", destination() / "self");
        fs::create_directory_symlink("/", destination() / "abs");
        std::ofstream(archive(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                          static_cast<std::streamsize>(size));
    }

    void checkNothingEscaped() const {
        FUZZ_CHECK(fs::is_empty(base / "outside"));
        std::ifstream text(base / "outside.txt", std::ios::binary);
        FUZZ_CHECK(std::string(std::istreambuf_iterator<char>(text), {}) == outsideText);
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(base)) {
            (void)entry;
            ++entries;
        }
        FUZZ_CHECK(entries == 4);  // archive, destination, outside, outside.txt
        // Extraction never makes links: the four planted ones are all there are.
        std::size_t links = 0;
        for (auto it = fs::recursive_directory_iterator(destination()); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_symlink()) ++links;
        }
        FUZZ_CHECK(links == 4);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scene scene;
    scene.reset(data, size);
    ZipExtractor::extract(scene.archive(), scene.destination());
    scene.checkNothingEscaped();
    return 0;
}
