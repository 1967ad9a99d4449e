/*
 * Calls IsFileExist::markerFile and markerName directly. markerFile is expected to turn a content
 * folder and a name into folder + "/" + name + ".plist", or into a Refusal whose message quotes
 * the name. The fixture builds a real tree with a sub-folder and a directory link leading outside,
 * so refusals cover both ".." segments and links. markerName reads the string under
 * isExistUsername in the first argument.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "Classes/IsFileExist.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A content folder with a sub-folder, beside a folder outside it and a link leading there.
class MarkerFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(content / "sub");
        fs::create_directories(root / "outside");
        // "escape" sits inside the content folder but leads to "outside", so a name through it
        // must be refused.
        fs::create_directory_symlink(root / "outside", content / "escape");
    }

    tavio::test::TempDir root;
    fs::path content = root / "Application Support" / "www";
};

TEST_F(MarkerFileTest, NamesInsideTheContentFolderGiveTheirFile) {
    // Accepted names include ".." inside a segment, "./", folders that do not exist, an empty name
    // and non-ASCII text. The expected path is plain concatenation, so "" gives "www/.plist".
    for (const std::string name : {"user", "sub/user", "new/deeper/user", "./user", "..user", "user..", "", "中文"}) {
        SCOPED_TRACE(name);
        const auto file = IsFileExist::markerFile(content.string(), name);
        ASSERT_TRUE(std::holds_alternative<fs::path>(file)) << std::get<IsFileExist::Refusal>(file).message;
        EXPECT_EQ(std::get<fs::path>(file), fs::path(content.string() + "/" + name + ".plist"));
    }
}

TEST_F(MarkerFileTest, NamesThatLeaveTheContentFolderAreRefused) {
    // Absolute names, the link and every name with a ".." segment are refused, even "sub/../user",
    // which would end inside the folder.
    for (const std::string name : {"/etc/passwd", "../user", "../../outside/user", "sub/../user", "sub/../../user",
                                   "..", "sub/..", "escape/user"}) {
        SCOPED_TRACE(name);
        const auto file = IsFileExist::markerFile(content.string(), name);
        ASSERT_TRUE(std::holds_alternative<IsFileExist::Refusal>(file));
        EXPECT_NE(std::get<IsFileExist::Refusal>(file).message.find(name), std::string::npos)
            << "the message names the refused marker";
    }
}

TEST_F(MarkerFileTest, AContentFolderWithATrailingSeparatorKeepsMarkersInside) {
    // With no "www" folder the content folder is the base folder followed by "/".
    const std::string base = (root / "Application Support").string() + "/";
    EXPECT_TRUE(std::holds_alternative<fs::path>(IsFileExist::markerFile(base, "user")));
    EXPECT_TRUE(std::holds_alternative<IsFileExist::Refusal>(IsFileExist::markerFile(base, "../user")));
    // An empty content folder refuses every name.
    EXPECT_TRUE(std::holds_alternative<IsFileExist::Refusal>(IsFileExist::markerFile("", "user")));
}

TEST(MarkerNameTest, TheNameIsTheTextUnderIsExistUsername) {
    const auto name = IsFileExist::markerName("fileExist", nlohmann::ordered_json::parse(R"([{"isExistUsername": "a/b"}])"));
    ASSERT_TRUE(std::holds_alternative<std::string>(name));
    EXPECT_EQ(std::get<std::string>(name), "a/b");
}

TEST(MarkerNameTest, MissingOrIllTypedArgumentsAreRefused) {
    // Each shape is refused with a message starting with the action name, here "deleteFile needs".
    for (const char* args : {R"([])", R"([null])", R"(["name"])", R"([["name"]])", R"([{}])",
                             R"([{"isExistUsername": null}])", R"([{"isExistUsername": 7}])",
                             R"([{"other": "name"}])"}) {
        SCOPED_TRACE(args);
        const auto name = IsFileExist::markerName("deleteFile", nlohmann::ordered_json::parse(args));
        ASSERT_TRUE(std::holds_alternative<IsFileExist::Refusal>(name));
        EXPECT_TRUE(std::get<IsFileExist::Refusal>(name).message.starts_with("deleteFile needs"));
    }
}

}  // namespace
