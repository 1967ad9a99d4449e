/*
 * Runs the IsFileExist plugin through PluginHarness under the name Markers, in a temporary home
 * whose content folder is "www" under ContentFolder's base folder. fileExist is expected to answer
 * "1" for an existing marker and "0" otherwise, writing an empty property-list marker in the
 * second case. deleteFile answers under the key "deleteFiles". Refused requests answer status 9
 * with keep 0, and each test then checks the disk to confirm nothing was written or removed.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/ContentFolder.h"
#include "Classes/IsFileExist.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/TempDir.h"
#include "tests/support/PluginHarness.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

class IsFileExistTest : public ::testing::Test {
protected:
    // The home is set before the folders are looked up. The content folder is created up front so
    // that markers can go straight into it.
    void SetUp() override {
        platform::foundation::Sandbox::setHome(home.path());
        const std::string library = ContentFolder::libraryFolder();
        base = ContentFolder::baseFolder(library, ContentFolder::systemVersion());
        content = fs::path(base) / "www";
        fs::create_directories(content);
        IsFileExist::registerClass(harness.registry());
    }

    // The name is wrapped as [{"isExistUsername": name}], the argument shape the plugin reads.
    ordered_json run(const std::string& action, const std::string& name) {
        return harness.executeForResult("Markers", action, ordered_json::array({{{"isExistUsername", name}}}));
    }

    // This is the expected success reply: callbackId "cb1", status 1, keep 0, and a message
    // holding one key.
    static ordered_json answer(const char* key, const char* value) {
        return ordered_json{{"type", "result"}, {"callbackId", "cb1"}, {"status", 1},
                            {"message", {{key, value}}}, {"keep", 0}};
    }

    tavio::test::TempDir home;
    tavio::test::PluginHarness harness{{{"Markers", "IsFileExist"}}};
    fs::path base;
    fs::path content;
};

TEST_F(IsFileExistTest, AMarkerIsSetTestedDeletedAndSetAgain) {
    const fs::path marker = content / "alice.plist";
    // The first call finds no marker, so it answers "0" and writes one. The next call therefore
    // answers "1".
    EXPECT_EQ(run("fileExist", "alice"), answer("fileExist", "0"));
    ASSERT_TRUE(fs::is_regular_file(marker));
    EXPECT_EQ(platform::foundation::PropertyList::readFile(marker), ordered_json::object());
    EXPECT_EQ(run("fileExist", "alice"), answer("fileExist", "1"));
    EXPECT_EQ(run("deleteFile", "alice"), answer("deleteFiles", "1"));
    EXPECT_FALSE(fs::exists(marker));
    // A second delete finds nothing and answers "0". The fileExist after it starts the cycle again
    // by writing a new marker.
    EXPECT_EQ(run("deleteFile", "alice"), answer("deleteFiles", "0"));
    EXPECT_EQ(run("fileExist", "alice"), answer("fileExist", "0"));
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(IsFileExistTest, AFolderAtTheMarkerPathCountsAndIsRemovedWithItsContents) {
    // A folder at "sub/bob.plist" counts as an existing marker, and deleteFile removes it with the
    // folder inside it.
    fs::create_directories(content / "sub" / "bob.plist" / "inner");
    EXPECT_EQ(run("fileExist", "sub/bob"), answer("fileExist", "1"));
    EXPECT_EQ(run("deleteFile", "sub/bob"), answer("deleteFiles", "1"));
    EXPECT_FALSE(fs::exists(content / "sub" / "bob.plist"));
}

TEST_F(IsFileExistTest, AMarkerWhoseSubFolderIsMissingIsNeverWritten) {
    // Both calls answer "0", so the first did not create a marker, and the missing sub-folder is
    // not made either.
    EXPECT_EQ(run("fileExist", "missing/carol"), answer("fileExist", "0"));
    EXPECT_EQ(run("fileExist", "missing/carol"), answer("fileExist", "0"));
    EXPECT_EQ(run("deleteFile", "missing/carol"), answer("deleteFiles", "0"));
    EXPECT_FALSE(fs::exists(content / "missing"));
}

TEST_F(IsFileExistTest, NamesLeavingTheContentFolderAreRefusedAndTouchNothing) {
    // A marker-shaped file just outside the content folder, which a ".." name would reach.
    const fs::path outside = fs::path(base) / "victim.plist";
    std::ofstream(outside) << "keep me";
    for (const std::string action : {"fileExist", "deleteFile"}) {
        // These names are a relative escape, one whose target does not exist, an absolute path,
        // and an absolute path into the base folder. Each refusal message must quote the name.
        for (const std::string& name : {std::string("../victim"), std::string("../elsewhere"), std::string("/tmp/x"),
                                        (fs::path(base) / "victim").string()}) {
            SCOPED_TRACE(action + " " + name);
            const ordered_json result = run(action, name);
            EXPECT_EQ(result["status"], 9);
            EXPECT_EQ(result["keep"], 0);
            EXPECT_NE(result["message"].get<std::string>().find(name), std::string::npos);
        }
    }
    // The file outside survives, and no marker appears outside the content folder.
    EXPECT_TRUE(fs::is_regular_file(outside));
    EXPECT_FALSE(fs::exists(fs::path(base) / "elsewhere.plist"));
}

// The C library would cut a name at its NUL, dropping ".plist": the name would reach the page's
// own files instead of a marker.
TEST_F(IsFileExistTest, NamesHoldingANulAreRefusedAndTouchNothing) {
    std::ofstream(content / "app.css") << "body {}";
    fs::create_directories(content / "default" / "images" / "data" / "attachments");
    std::ofstream(content / "default" / "images" / "data" / "attachments" / "photo.png") << "png";
    const std::string nul(1, '\0');
    // The NUL either ends the name or sits inside it. Each case names an existing page file or
    // folder, or a path that must not appear.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"deleteFile", "app.css" + nul},
        {"deleteFile", "default" + nul},
        {"fileExist", "app.css" + nul},
        {"fileExist", "new" + nul + "name"},
    };
    for (const auto& [action, name] : cases) {
        SCOPED_TRACE(action + " " + name);
        const ordered_json result = run(action, name);
        EXPECT_EQ(result["status"], 9);
        EXPECT_EQ(result["keep"], 0);
        // The dumped message must mention NUL.
        EXPECT_NE(result["message"].dump().find("NUL"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_regular_file(content / "app.css"));
    EXPECT_TRUE(fs::is_regular_file(content / "default" / "images" / "data" / "attachments" / "photo.png"));
    EXPECT_FALSE(fs::exists(content / "new"));
}

TEST_F(IsFileExistTest, MissingOrIllTypedArgumentsGetAnError) {
    // The cases are an empty array, a null, a bare string and a non-string value. Each gets status
    // 9 with a text message, and the content folder stays empty.
    for (const char* args : {R"([])", R"([null])", R"(["alice"])", R"([{"isExistUsername": 1}])"}) {
        SCOPED_TRACE(args);
        const ordered_json result = harness.executeForResult("Markers", "fileExist", ordered_json::parse(args));
        EXPECT_EQ(result["status"], 9);
        EXPECT_TRUE(result["message"].is_string());
    }
    EXPECT_TRUE(fs::is_empty(content));
}

}  // namespace
