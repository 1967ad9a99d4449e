#include "platform/foundation/AtomicFileWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/foundation/ConsoleLog.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::foundation::AtomicFileWriter;

TEST(AtomicFileWriter, ReplacesWholeOrNotAtAllAndLeavesNoTemporaryFile) {
    const tavio::test::TempDir dir;
    const auto target = dir / "cached.zip";
    std::ofstream(target) << "old";

    {
        AtomicFileWriter unfinished(target);
        ASSERT_TRUE(unfinished.append("half of the new"));
    }  // dropped without commit
    EXPECT_TRUE(AtomicFileWriter::write(target, std::string("new\0bytes", 9)));
    EXPECT_FALSE(AtomicFileWriter::write(dir / "missing-folder" / "x", "body"));
    EXPECT_FALSE(AtomicFileWriter::write(fs::path(), "body"));

    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("new\0bytes", 9));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The temporary name must not grow with the target's, or the longest names could never be written.
TEST(AtomicFileWriter, WritesEveryNameTheFolderAllows) {
    const tavio::test::TempDir dir;
    const auto longest = static_cast<std::size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX));
    const std::string name(longest, 'n');
    EXPECT_TRUE(AtomicFileWriter::write(dir / name, "body"));
    EXPECT_EQ(tavio::test::readFile(dir / name), "body");
    EXPECT_FALSE(AtomicFileWriter::write(dir / (name + "n"), "body"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

namespace {

// Every name under the folder, relative to it.
std::vector<std::string> namesUnder(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The one temporary file of a writer under way in the folder.
fs::path temporaryIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".tavio-partial-")) found.push_back(entry.path());
    }
    return found.size() == 1 ? found[0] : fs::path();
}

}  // namespace

// What a killed writer left goes, at any depth; what a live writer holds stays, and so do names
// the writer never makes, such as files extracted into the content folder.
TEST(AtomicFileWriter, RemovesTheTemporaryFilesOfEndedWritersOnly) {
    const tavio::test::TempDir dir;
    const fs::path deep = dir / "Application Support/www/sub";
    fs::create_directories(deep);
    // A writer under way: its lock is on its own open file, as another run's writer's would be.
    AtomicFileWriter live(deep / "page.html");
    ASSERT_TRUE(live.append("being written"));
    const fs::path liveTemporary = temporaryIn(deep);
    ASSERT_FALSE(liveTemporary.empty()) << "the live writer's temporary file";
    EXPECT_TRUE(AtomicFileWriter::isTemporaryName(liveTemporary.filename().native())) << liveTemporary;

    tavio::test::writeFile(dir / ".tavio-partial-Ab3dE6gH9j", "left by a killed download");
    tavio::test::writeFile(deep / ".tavio-partial-0123456789", "left by a killed extraction");
    // Not the writer's names: a different length, other letters, a suffix, a folder, a link, and
    // names a user's files may have.
    for (const char* name : {".tavio-partial-short", ".tavio-partial-abcdefghijk", ".tavio-partial-abc_efghij",
                             ".tavio-partial-abcdefghij.txt"}) {
        tavio::test::writeFile(dir / name, "mine");
    }
    fs::create_directories(dir / ".tavio-partial-folder0000");
    fs::create_symlink(dir / ".tavio-partial-Ab3dE6gH9j", dir / ".tavio-partial-link000000");
    for (const char* name : {".tmp-Report2024", ".tmp-abcdefghij"}) tavio::test::writeFile(deep / name, "extracted");

    const platform::foundation::ConsoleLog::Capture log;
    EXPECT_EQ(AtomicFileWriter::removeLeftovers(dir.path()), 2u);

    EXPECT_TRUE(log.contains("removed a temporary file that an ended run left: " +
                             (dir / ".tavio-partial-Ab3dE6gH9j").string()));
    EXPECT_FALSE(fs::exists(deep / ".tavio-partial-0123456789"));
    EXPECT_EQ(namesUnder(dir.path()),
              (std::vector<std::string>{".tavio-partial-abc_efghij", ".tavio-partial-abcdefghij.txt",
                                        ".tavio-partial-abcdefghijk", ".tavio-partial-folder0000",
                                        ".tavio-partial-link000000", ".tavio-partial-short", "Application Support",
                                        "Application Support/www", "Application Support/www/sub",
                                        "Application Support/www/sub/" + liveTemporary.filename().string(),
                                        "Application Support/www/sub/.tmp-Report2024",
                                        "Application Support/www/sub/.tmp-abcdefghij"}));
    // The live writer finishes as if nothing had happened.
    EXPECT_TRUE(live.commit());
    EXPECT_EQ(tavio::test::readFile(deep / "page.html"), "being written");
}
