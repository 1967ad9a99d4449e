#include "platform/foundation/AtomicFileWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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
