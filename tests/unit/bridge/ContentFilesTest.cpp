/*
 * Tests how ContentFiles maps request paths into a content folder and back. The fixture builds a
 * www folder with a page and a stylesheet, plus a file outside www and a symlink from inside www
 * to that outside folder. Resolving must stay inside the canonical content folder, urlPathFor must
 * percent-encode and refuse files outside, and percentDecode must reject escapes that are
 * malformed or decode to a NUL byte.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/bridge/ContentFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::bridge;

class ContentFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / "css");
        fs::create_directories(temp_ / "outside");
        std::ofstream(root() / "index.html") << "page";
        std::ofstream(root() / "css" / "app.css") << "css";
        std::ofstream(temp_ / "outside" / "secret.txt") << "secret";
        // The link lies inside www but points outside it, so only a check on the resolved path can
        // refuse it.
        fs::create_symlink(temp_ / "outside", root() / "escape");
    }
    fs::path root() const { return temp_ / "www"; }

    tavio::test::TempDir temp_;
};

TEST_F(ContentFilesTest, ResolvesOnlyInsideTheContentFolder) {
    // Expected paths are canonical, because resolve returns paths with "." and symlinks resolved.
    const auto canonicalRoot = fs::canonical(root());
    EXPECT_EQ(ContentFiles::resolve(root(), "index.html"), canonicalRoot / "index.html");
    EXPECT_EQ(ContentFiles::resolve(root(), ""), canonicalRoot / "index.html");
    EXPECT_EQ(ContentFiles::resolve(root(), "css/app.css"), canonicalRoot / "css" / "app.css");
    EXPECT_EQ(ContentFiles::resolve(root(), "css/./app.css"), canonicalRoot / "css" / "app.css");
    for (const auto* refused : {"../outside/secret.txt", "css/../../outside/secret.txt", "/etc/passwd",
                                "escape/secret.txt", "..", "css/.."}) {
        EXPECT_FALSE(ContentFiles::resolve(root(), refused)) << refused;
    }
}

TEST_F(ContentFilesTest, UrlPathOfAFileInsideTheFolder) {
    std::ofstream(root() / "a page.html") << "x";
    EXPECT_EQ(ContentFiles::urlPathFor(root(), root() / "index.html", "/www/"), "/www/index.html");
    EXPECT_EQ(ContentFiles::urlPathFor(root(), root() / "a page.html", "/www/"), "/www/a%20page.html");
    EXPECT_FALSE(ContentFiles::urlPathFor(root(), temp_ / "outside" / "secret.txt", "/www/"));
}

TEST(ContentFilesDecode, PercentDecoding) {
    EXPECT_EQ(ContentFiles::percentDecode("/a%20b/%2e%2E"), "/a b/..");
    EXPECT_EQ(ContentFiles::percentDecode("plain"), "plain");
    // Each of these is refused: a lone '%', a single hex digit, digits that are not hex, and an
    // escape that decodes to NUL.
    for (const auto* broken : {"%", "%2", "%zz", "a%00b"}) EXPECT_FALSE(ContentFiles::percentDecode(broken)) << broken;
}

}  // namespace
