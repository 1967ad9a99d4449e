#include "platform/foundation/ZipExtractor.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "tests/support/DescriptorsUsedUp.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/unit/downloader/ZipBuilder.h"

namespace fs = std::filesystem;
using platform::foundation::ZipExtractor;
using Outcome = ZipExtractor::Outcome;
using tavio::test::TempDir;
using tavio::test::ZipBuilder;

using tavio::test::readFile;
using tavio::test::writeFile;

namespace {



std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Writes the entries as an archive in dir and extracts it into dir/content, which it answers:
// the outcome is the expected one, and a refused archive writes nothing.
fs::path expectExtraction(const TempDir& dir, const std::vector<ZipBuilder::Entry>& entries, Outcome outcome) {
    const auto content = dir / "content";
    fs::create_directories(content);
    ZipBuilder::write(dir / "a.zip", entries);
    EXPECT_EQ(ZipExtractor::extract(dir / "a.zip", content), outcome);
    if (outcome == Outcome::UnreadableArchive) EXPECT_TRUE(listing(content).empty()) << "nothing written";
    return content;
}

}  // namespace

TEST(ZipExtractor, ExtractsEveryEntryReplacingFilesAndLeavingOthersAlone) {
    const TempDir dir;
    const auto content = dir / "content";
    writeFile(content / "index.html", "old page");
    writeFile(content / "keep.txt", "not in the archive");
    ZipBuilder::write(dir / "a.zip", {{"index.html", "new page"},
                                      {"empty/", ""},
                                      {"default/images/logo.png", std::string("\x89PNG\0\x01", 6)}});

    ASSERT_EQ(ZipExtractor::extract(dir / "a.zip", content), Outcome::Extracted);

    EXPECT_EQ(readFile(content / "index.html"), "new page");
    EXPECT_EQ(readFile(content / "keep.txt"), "not in the archive");
    EXPECT_EQ(readFile(content / "default/images/logo.png"), std::string("\x89PNG\0\x01", 6));
    EXPECT_TRUE(fs::is_directory(content / "empty"));
    // No temporary files stay behind.
    EXPECT_EQ(listing(content), (std::vector<std::string>{"default", "default/images", "default/images/logo.png",
                                                          "empty", "index.html", "keep.txt"}));
}

TEST(ZipExtractor, RefusesArchivesWhoseEntriesPointOutsideBeforeWritingAnything) {
    const std::vector<std::vector<ZipBuilder::Entry>> hostile = {
        {{"ok.txt", "fine"}, {"../evil.txt", "escaped"}},
        {{"ok.txt", "fine"}, {"sub/../../evil.txt", "escaped"}},
        {{"ok.txt", "fine"}, {"/tmp/evil-absolute.txt", "escaped"}},
        {{"ok.txt", "fine"}, {"..", "escaped"}},
    };
    for (const auto& entries : hostile) {
        SCOPED_TRACE(entries.back().name);
        const TempDir dir;
        const auto content = dir / "content";
        fs::create_directories(content);
        ZipBuilder::write(dir / "a.zip", entries);

        EXPECT_EQ(ZipExtractor::extract(dir / "a.zip", content), Outcome::UnreadableArchive);

        EXPECT_TRUE(listing(content).empty()) << "even the harmless entry must not be written";
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    }
    EXPECT_FALSE(fs::exists("/tmp/evil-absolute.txt"));
}

TEST(ZipExtractor, DoesNotFollowOrCreateSymbolicLinks) {
    const TempDir dir;
    const auto content = dir / "content";
    const auto outside = dir / "outside";
    fs::create_directories(outside);
    fs::create_directories(content);

    // A link entry is skipped; the rest of the archive still extracts.
    ZipBuilder::write(dir / "link.zip", {{"passwd", "/etc/passwd", true}, {"page.html", "page"}});
    EXPECT_EQ(ZipExtractor::extract(dir / "link.zip", content), Outcome::Extracted);
    EXPECT_FALSE(fs::exists(fs::symlink_status(content / "passwd")));
    EXPECT_EQ(readFile(content / "page.html"), "page");

    // A link already in the folder must not carry an entry outside it.
    fs::create_directory_symlink(outside, content / "escape");
    ZipBuilder::write(dir / "through.zip", {{"escape/planted.txt", "escaped"}});
    EXPECT_EQ(ZipExtractor::extract(dir / "through.zip", content), Outcome::UnreadableArchive);
    EXPECT_FALSE(fs::exists(outside / "planted.txt"));
}

TEST(ZipExtractor, FailsOnMissingEmptyOrDamagedArchives) {
    const TempDir dir;
    const auto content = dir / "content";
    writeFile(content / "a.txt", "good old text");

    EXPECT_EQ(ZipExtractor::extract(dir / "missing.zip", content), Outcome::UnreadableArchive);

    writeFile(dir / "garbage.zip", "<html><body>404 not found</body></html>");
    EXPECT_EQ(ZipExtractor::extract(dir / "garbage.zip", content), Outcome::UnreadableArchive);

    ZipBuilder::write(dir / "empty.zip", {});
    EXPECT_EQ(ZipExtractor::extract(dir / "empty.zip", content), Outcome::UnreadableArchive);

    // Damage the stored bytes of the only entry: its CRC check fails and the old file stays.
    ZipBuilder::write(dir / "damaged.zip", {{"a.txt", "new text", false, true}});
    std::string bytes = readFile(dir / "damaged.zip");
    const size_t dataStart = 30 + std::string("a.txt").size();
    for (size_t i = dataStart; i < dataStart + 6; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    writeFile(dir / "damaged.zip", bytes);
    EXPECT_EQ(ZipExtractor::extract(dir / "damaged.zip", content), Outcome::UnreadableArchive);

    EXPECT_EQ(readFile(content / "a.txt"), "good old text");
    EXPECT_EQ(listing(content), std::vector<std::string>{"a.txt"});
}

TEST(ZipExtractor, NeverWritesMoreThanAnEntryDeclares) {
    const TempDir dir;
    const auto content = dir / "content";
    writeFile(content / "big.bin", "old");
    // 4 MiB of zeros that declare 1 KiB.
    ZipBuilder::write(dir / "liar.zip", {{"small.txt", "fine"},
                                         {"big.bin", std::string(4 * 1024 * 1024, '\0'), false, false, 1024}});

    EXPECT_EQ(ZipExtractor::extract(dir / "liar.zip", content), Outcome::UnreadableArchive);

    EXPECT_EQ(readFile(content / "big.bin"), "old");
    EXPECT_EQ(readFile(content / "small.txt"), "fine");
    EXPECT_EQ(listing(content), (std::vector<std::string>{"big.bin", "small.txt"})) << "no temporary file stays";
}

TEST(ZipExtractor, RefusesWholeAnArchiveWhoseDeclaredTotalExceedsTheFreeSpace) {
    const TempDir dir;
    const auto content = dir / "content";
    writeFile(content / "index.html", "old page");
    // Each entry alone may fit; together they declare more than the whole file system holds,
    // so no space that another process frees meanwhile can make them fit.
    struct statvfs space {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &space), 0);
    const std::uint64_t wholeSize = static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize;
    constexpr std::uint64_t entrySize = 0xfffffffeULL;
    std::vector<ZipBuilder::Entry> entries = {{"index.html", "new page"}, {"sub/", ""}};
    for (std::uint64_t declared = 0; declared <= wholeSize; declared += entrySize) {
        entries.push_back({"sub/" + std::to_string(entries.size()) + ".bin", "tiny", false, false, entrySize});
    }
    ZipBuilder::write(dir / "bomb.zip", entries);

    // Told as the folder's fault, like a full disk: the archive reads well.
    EXPECT_EQ(ZipExtractor::extract(dir / "bomb.zip", content), Outcome::UnwritableDestination);

    EXPECT_EQ(readFile(content / "index.html"), "old page");
    EXPECT_EQ(listing(content), std::vector<std::string>{"index.html"}) << "nothing written, not even a folder";
}

TEST(ZipExtractor, ExtractsIntoAFolderGivenRelativeThatDoesNotExistYet) {
    const TempDir dir;
    ZipBuilder::write(dir / "a.zip", {{"page.html", "page"}});
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const Outcome outcome = ZipExtractor::extract("a.zip", "new/content");
    fs::current_path(before);

    EXPECT_EQ(outcome, Outcome::Extracted);
    EXPECT_EQ(readFile(dir / "new/content/page.html"), "page");
}

// A good archive that meets a folder it cannot be written into says so, apart from a bad
// archive: the one may be extracted again later, the other never.
TEST(ZipExtractor, ToldApartFromABadArchiveWhenTheFolderCannotTakeTheFiles) {
    struct Case {
        std::string what;
        std::string blocker;  // made in the destination (a trailing "/" makes a folder), or the destination itself when empty
        std::vector<ZipBuilder::Entry> entries;
    };
    const std::vector<Case> cases = {
        {"a file where a folder must go", "sub", {{"index.html", "page"}, {"sub/page.html", "page"}}},
        {"a file where a folder entry goes", "sub", {{"sub/", ""}}},
        {"a folder where a file must go", "page.html/inner/", {{"page.html", "page"}}},
        {"a destination that is a file", "", {{"page.html", "page"}}},
    };
    for (const auto& [what, blocker, entries] : cases) {
        SCOPED_TRACE(what);
        const TempDir dir;
        const auto content = dir / "content";
        if (blocker.empty()) {
            writeFile(content, "a file");
        } else if (blocker.ends_with('/')) {
            fs::create_directories(content / blocker);
        } else {
            writeFile(content / blocker, "a file");
        }
        ZipBuilder::write(dir / "a.zip", entries);

        EXPECT_EQ(ZipExtractor::extract(dir / "a.zip", content), Outcome::UnwritableDestination);
    }
}

// Entries that cannot both be written are the archive's fault, wherever it is extracted: it is
// refused before anything is written. Entries that only look alike extract.
TEST(ZipExtractor, RefusesAnArchiveWhoseEntriesClashBeforeWritingAnything) {
    struct Case {
        std::string what;
        std::vector<ZipBuilder::Entry> entries;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"a file, then a file below it", {{"x/a", "file"}, {"x/a/b", "below"}}, Outcome::UnreadableArchive},
        {"a file below, then the file above it", {{"x/a/b", "below"}, {"x/a", "file"}}, Outcome::UnreadableArchive},
        {"a file and a folder of one name", {{"x/a", "file"}, {"x/a/", ""}}, Outcome::UnreadableArchive},
        {"a folder and a file of one name", {{"x/a/", ""}, {"x/a", "file"}}, Outcome::UnreadableArchive},
        // "x/a-c" sorts between "x/a" and "x/a/b" as text, not as a path.
        {"a file, a neighbour, a file below it", {{"x/a", "file"}, {"x/a-c", "c"}, {"x/a/b", "below"}},
         Outcome::UnreadableArchive},
        {"a file below a file, spelt with ./", {{"x/a", "file"}, {"x/./a//b", "below"}}, Outcome::UnreadableArchive},
        {"a folder and a file in it", {{"x/a/", ""}, {"x/a/b", "below"}}, Outcome::Extracted},
        {"one file twice", {{"x/a", "first"}, {"x/a", "second"}}, Outcome::Extracted},
        {"names that share a start", {{"x/a-c", "c"}, {"x/a/b", "below"}, {"x/ab", "ab"}}, Outcome::Extracted},
    };
    for (const auto& [what, entries, outcome] : cases) {
        SCOPED_TRACE(what);
        const TempDir dir;
        expectExtraction(dir, entries, outcome);
    }
}

// A start removes every unlocked file named as the file writer's temporary files, so no entry
// may become one: such a file refuses the archive before anything is written. Other names stay
// extractable, whatever they look like.
TEST(ZipExtractor, RefusesAFileNamedAsTheWritersTemporaryFiles) {
    const std::vector<std::pair<std::vector<ZipBuilder::Entry>, Outcome>> cases = {
        {{{"index.html", "page"}, {"docs/.tavio-partial-abcdefghij", "x"}}, Outcome::UnreadableArchive},
        {{{"index.html", "page"}, {".tavio-partial-0123456789", "x"}}, Outcome::UnreadableArchive},
        {{{".tavio-partial-abcdefghij/", ""}, {".tavio-partial-abcdefghij/page.html", "page"}}, Outcome::Extracted},
        {{{"docs/.tavio-partial-abcdefghijk", "x"}, {"docs/.tavio-partial-abcdefghij.txt", "x"}}, Outcome::Extracted},
        {{{"docs/.tmp-Report2024", "x"}, {"docs/.tmp-abcdefghij", "x"}}, Outcome::Extracted},
    };
    for (const auto& [entries, outcome] : cases) {
        SCOPED_TRACE(entries.back().name);
        const TempDir dir;
        const auto content = expectExtraction(dir, entries, outcome);
        for (const auto& entry : entries) {
            if (outcome == Outcome::Extracted && !entry.name.ends_with('/')) {
                EXPECT_EQ(readFile(content / entry.name), entry.content) << entry.name;
            }
        }
    }
}

// A file that cannot be opened or read for a reason outside its bytes is not a bad archive: the
// system's answer is told, and the same archive extracts once the reason has passed.
TEST(ZipExtractor, ToldApartFromABadArchiveWhenItsFileCannotBeOpenedOrRead) {
    const TempDir dir;
    const auto content = dir / "content";
    fs::create_directories(content);
    ZipBuilder::write(dir / "a.zip", {{"page.html", "page"}});

    std::error_code fileError;
    {
        const tavio::test::DescriptorsUsedUp noDescriptorLeft;
        EXPECT_EQ(ZipExtractor::extract(dir / "a.zip", content, fileError), Outcome::InaccessibleArchive);
    }
    EXPECT_EQ(fileError, std::error_code(EMFILE, std::generic_category()));
    EXPECT_TRUE(listing(content).empty());

    EXPECT_EQ(ZipExtractor::extract(dir / "a.zip", content, fileError), Outcome::Extracted);
    EXPECT_FALSE(fileError);
    EXPECT_EQ(readFile(content / "page.html"), "page");

    // A folder where the archive should be opens, but no byte of it can be read (the kernel
    // answers EISDIR or EINVAL, by offset).
    fs::create_directories(dir / "folder.zip");
    EXPECT_EQ(ZipExtractor::extract(dir / "folder.zip", content, fileError), Outcome::InaccessibleArchive);
    EXPECT_TRUE(fileError);

    // Missing, or not an archive: the archive's own fault, with no error of the system's.
    writeFile(dir / "garbage.zip", "not an archive");
    for (const char* name : {"missing.zip", "garbage.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ZipExtractor::extract(dir / name, content, fileError), Outcome::UnreadableArchive);
        EXPECT_FALSE(fileError);
    }
}
