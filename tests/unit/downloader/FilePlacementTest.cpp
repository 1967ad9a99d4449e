/*
 * Runs one set of cases through both FilePlacement::move and FilePlacement::copy. Each must refuse
 * an existing file, a dangling symbolic link, a missing parent folder and an empty target, and
 * only a fresh name receives the bytes. After a successful move the source is gone; after a copy
 * it stays.
 */
#include "Classes/FilePlacement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

using tavio::test::readFile;

namespace {


}  // namespace

TEST(FilePlacement, NeverReplacesOrWritesThroughAnExistingTarget) {
    for (const bool moving : {true, false}) {
        SCOPED_TRACE(moving ? "move" : "copy");
        const tavio::test::TempDir dir;
        const auto place = [&](const fs::path& from, const fs::path& to) {
            return moving ? FilePlacement::move(from, to) : FilePlacement::copy(from, to);
        };
        std::ofstream(dir / "cached") << "new";
        std::ofstream(dir / "placed") << "old";
        // The link points at a name that does not exist, so placing through it would create
        // dir/outside, which the exists check below catches.
        fs::create_symlink(dir / "outside", dir / "link");  // dangling

        EXPECT_FALSE(place(dir / "cached", dir / "placed"));
        EXPECT_FALSE(place(dir / "cached", dir / "link"));
        EXPECT_FALSE(place(dir / "cached", dir / "no-folder" / "placed"));
        EXPECT_FALSE(place(dir / "cached", ""));
        EXPECT_EQ(readFile(dir / "placed"), "old");
        EXPECT_FALSE(fs::exists(dir / "outside"));

        EXPECT_TRUE(place(dir / "cached", dir / "fresh"));
        EXPECT_EQ(readFile(dir / "fresh"), "new");
        // Only a move removes the cached source.
        EXPECT_EQ(fs::exists(dir / "cached"), !moving);
    }
}
