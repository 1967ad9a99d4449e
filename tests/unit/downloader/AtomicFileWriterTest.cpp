#include "platform/foundation/AtomicFileWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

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
