/*
 * Checks the helpers that place the content folder under a sandboxed home: how a version number
 * picks Caches or Application Support, when a www folder below that base is answered instead, how
 * a version text is read as a number, and how a path component is joined. Sandbox::setHome runs
 * first so that libraryFolder answers home/Library.
 */
#include "Classes/ContentFolder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Sandbox.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

TEST(ContentFolder, FindsTheFirstWwwPathBelowTheBaseFolderChosenByVersion) {
    const tavio::test::TempDir home;
    platform::foundation::Sandbox::setHome(home.path());
    const std::string library = ContentFolder::libraryFolder();
    ASSERT_EQ(library, (home / "Library").string());

    // No base folder yet: the base folder with a trailing "/".
    EXPECT_EQ(ContentFolder::path(library, 6.0f), library + "/Application Support/");
    EXPECT_EQ(ContentFolder::path(library, 5.0f), library + "/Caches/");

    fs::create_directories(home / "Library/Application Support/other/deeper");
    // A folder below the base that is not named www does not count, so the answer stays the bare
    // base with its trailing slash.
    EXPECT_EQ(ContentFolder::path(library, 6.0f), library + "/Application Support/");

    fs::create_directories(home / "Library/Application Support/www/default");
    EXPECT_EQ(ContentFolder::path(library, 8.3f), library + "/Application Support/www");
    EXPECT_EQ(ContentFolder::path(library, 5.0f), library + "/Caches/");

    // An empty library gives an empty answer, not a bare "/Application Support/".
    EXPECT_EQ(ContentFolder::path("", 8.3f), "");
}

TEST(ContentFolder, ReadsTheLeadingNumberOfAVersionText) {
    const std::vector<std::pair<std::string, float>> cases = {
        {"8.3", 8.3f}, {"5.1.1", 5.1f}, {"6", 6.0f}, {"  7.0", 7.0f}, {"beta", 0.0f}, {"", 0.0f},
        {"6.1.0-18-amd64", 6.1f},
    };
    // Leading spaces are skipped and reading stops at the second dot or any other character, so
    // "5.1.1" reads 5.1 and "6.1.0-18-amd64" reads 6.1; text that starts with no number reads 0.
    for (const auto& [text, expected] : cases) EXPECT_FLOAT_EQ(ContentFolder::leadingNumber(text), expected) << text;
}

TEST(ContentFolder, AppendsPathComponentsLikeTheLibraryDoes) {
    EXPECT_EQ(ContentFolder::appendingPathComponent("/lib", "a.zip"), "/lib/a.zip");
    // A trailing slash on the base is not doubled, and a query such as "?v=2" stays part of the
    // name.
    EXPECT_EQ(ContentFolder::appendingPathComponent("/lib/", "a.zip"), "/lib/a.zip");
    EXPECT_EQ(ContentFolder::appendingPathComponent("/c/default/images/data/attachments/", "f.png?v=2"),
              "/c/default/images/data/attachments/f.png?v=2");
    EXPECT_EQ(ContentFolder::appendingPathComponent("", "a.zip"), "");
}
