// Names for downloads come from URLs the page or a server chose.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "Classes/UrlFileName.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto name = UrlFileName::of(url);
    if (!name) return 0;
    FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
    FUZZ_CHECK(name->find('/') == std::string::npos && name->find('\0') == std::string::npos);
    FUZZ_CHECK(url.ends_with(*name));
    // A name of its own: it stays one component directly inside the folder.
    const std::filesystem::path folder = "/downloads";
    const auto target = (folder / *name).lexically_normal();
    FUZZ_CHECK(target.parent_path() == folder && target.filename() == *name);
    return 0;
}
