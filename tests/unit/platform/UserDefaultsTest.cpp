/*
 * Checks the shared user-defaults store against real files on disk. Each test gets a temporary
 * bundle, whose Info.plist sets the identifier, and a temporary home, so values land in
 * Library/Preferences/<identifier>.plist under that home. Tests write and read through the store,
 * then inspect the file with PropertyList or raw byte streams. Forked children check what survives
 * a process exit and what happens when the file is damaged or unreadable. The store is one
 * process-wide instance, so every test that switches the home with Sandbox::setHome switches it
 * back to the fixture's home at its end.
 */
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using platform::foundation::Bundle;
using platform::foundation::PropertyList;
using platform::foundation::Sandbox;
using platform::foundation::UserDefaults;
using Json = nlohmann::ordered_json;

namespace {

// Fixture that points the main bundle and the sandbox home at fresh temporary folders before each
// test, so each test starts with no preferences file of its own.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The identifier written here decides the preferences file name that file() builds below,
        // so the two texts must stay equal.
        ASSERT_TRUE(PropertyList::writeFileAtomically(bundle / "Info.plist", Json{{"CFBundleIdentifier", "com.example.defaults"}}));
        // Both settings are process-wide; because the store is a single shared instance, these
        // calls are what tie it to this test's folders.
        Bundle::setMainBundlePath(bundle.path());
        Sandbox::setHome(home.path());
    }

    // Pending values go to this test's home before it is removed.
    void TearDown() override { UserDefaults::standard().synchronize(); }

    // Built by hand, so the tests also pin down where the store keeps its file.
    std::filesystem::path file() const { return home / "Library" / "Preferences" / "com.example.defaults.plist"; }

    // Members are destroyed in reverse order, so home goes before bundle, and both go after
    // TearDown has flushed pending values.
    tavio::test::TempDir bundle;
    tavio::test::TempDir home;
};

}  // namespace

// Strings come back unchanged and numbers come back printed, with 3.0 as "3" and 2.5 as "2.5".
// Booleans, arrays and objects give nullopt rather than a text form.
TEST_F(UserDefaultsTest, StringForKeyGivesTextsAndNumbersOnly) {
    struct Case {
        Json stored;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain text", "plain text"}, {"", ""},          {1883, "1883"},     {-5, "-5"},
        {2.5, "2.5"},                 {3.0, "3"},        {true, std::nullopt}, {Json::array({"a"}), std::nullopt},
        {Json{{"k", "v"}}, std::nullopt},
    };
    auto& defaults = UserDefaults::standard();
    for (const auto& c : cases) {
        // Every case overwrites the same key, so a value left by an earlier case cannot satisfy a
        // later one.
        defaults.setObject("key", c.stored);
        // The streamed dump names the stored value of a failing case.
        EXPECT_EQ(defaults.stringForKey("key"), c.expected) << c.stored.dump();
    }
    // A key that was never set gives nullopt, not an empty string.
    EXPECT_EQ(defaults.stringForKey("never stored"), std::nullopt);
}

// A set value is readable from memory at once, but it reaches the file later on its own with no
// synchronize call, so the file is polled with waitUntil.
TEST_F(UserDefaultsTest, WriteIsSeenAtOnceAndReachesTheFileWithoutSynchronize) {
    auto& defaults = UserDefaults::standard();
    defaults.setObject("hosts", "broker.example");
    EXPECT_EQ(defaults.objectForKey("hosts"), Json("broker.example"));
    EXPECT_TRUE(tavio::test::waitUntil([&] {
        const auto stored = PropertyList::readFile(file());
        return stored && stored->value("hosts", "") == "broker.example";
    }));

    defaults.setObject("hosts", nullptr);  // null removes
    // Removing a key that was never stored is accepted and leaves the other pending change alone.
    defaults.removeObject("missing");
    EXPECT_FALSE(defaults.objectForKey("hosts"));
    // The file is polled again until it no longer lists hosts, which shows that removals are
    // written as well as sets.
    EXPECT_TRUE(tavio::test::waitUntil([&] {
        const auto stored = PropertyList::readFile(file());
        return stored && !stored->contains("hosts");
    }));
}

// A forked child writes two values and exits at once. The parent's store, pointed at the same
// home, must then give them back from the file.
TEST_F(UserDefaultsTest, NextProcessReadsWhatTheLastOneWroteBeforeExiting) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child ends right after its writes: only the write at exit can save them.
        UserDefaults::standard().setObject("clientId", "3CD24FB0D6963F7D");
        UserDefaults::standard().setObject("port", 1883);
        // std::exit runs exit-time handlers and static destructors; std::_Exit would skip them and
        // lose the values.
        std::exit(0);
    }
    int status = 0;
    // The child must have ended normally with status 0 before the file is inspected.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream stored(file());
    std::string firstLine;
    std::getline(stored, firstLine);
    // rfind from position 0 can only match at the start, so this checks that the file begins with
    // an XML declaration.
    EXPECT_EQ(firstLine.rfind("<?xml", 0), 0u) << "kept as an XML property list";
    EXPECT_EQ(UserDefaults::standard().stringForKey("clientId"), "3CD24FB0D6963F7D");
    // The port was stored as the number 1883 and comes back as the text "1883" through
    // stringForKey's number formatting.
    EXPECT_EQ(UserDefaults::standard().stringForKey("port"), "1883");
}

// Two starts, each a process of its own: the second reads what the first wrote and writes again.
TEST_F(UserDefaultsTest, ATextWithLineEndsIsInTheFileAsWrittenAfterASecondStart) {
    // Holds a lone CR and a CR LF pair. An XML reader that normalises line ends turns both into
    // LF, so the second start's comparison would then fail.
    const std::string name = "al\rce\r\nx";
    // Runs work in a forked child whose exit code carries work's result. It gives true only for a
    // normal exit with status 0, and a failed fork gives false.
    const auto start = [](const std::function<bool()>& work) {
        const pid_t child = fork();
        if (child == 0) std::exit(work() ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // First start: it only sets the name and leaves the write to process exit.
    ASSERT_TRUE(start([&] {
        UserDefaults::standard().setObject("username", name);
        return true;
    }));
    // Second start: it reads the name from the file the first start left, then sets another value
    // so the file is written again with the name still in it.
    EXPECT_TRUE(start([&] {
        const bool kept = UserDefaults::standard().stringForKey("username") == name;
        UserDefaults::standard().setObject("clientId", "3CD24FB0D6963F7D");
        return kept;
    })) << "the second start read the name back changed";

    // Binary mode keeps the stored CR bytes exactly as they are on disk.
    std::ifstream stored(file(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(stored), {}};
    // The name must appear byte for byte inside a string element, so both the read and the rewrite
    // kept every CR and CR LF.
    EXPECT_NE(bytes.find("<string>" + name + "</string>"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("3CD24FB0D6963F7D"), std::string::npos) << "written again by the second start";
}

// A reader thread parses the file in a loop while the main thread rewrites it 200 times with
// values of about 4 KB. Any read that fails or is not a dictionary counts as torn.
TEST_F(UserDefaultsTest, ReadersNeverSeeATornFile) {
    auto& defaults = UserDefaults::standard();
    // Seeding and synchronizing first means the file exists before the reader starts, so "no file
    // yet" is never counted as torn.
    defaults.setObject("seed", "x");
    ASSERT_TRUE(defaults.synchronize());

    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (writing) {
            const auto stored = PropertyList::readFile(file());
            if (!stored || !stored->is_object()) ++torn;
            ++reads;
        }
    });
    // Large values make each write span several kilobytes, which widens the window in which a
    // partly written file could be read.
    const std::string big(4096, 'v');
    for (int i = 0; i < 200; ++i) {
        // i % 20 cycles through 20 keys, so the file grows to about 20 large values and is then
        // rewritten at that size; for example, i = 45 sets key5.
        defaults.setObject("key" + std::to_string(i % 20), big + std::to_string(i));
        defaults.synchronize();
    }
    writing = false;
    reader.join();
    // At least one read must have happened, or a torn count of zero would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

// The same store instance answers for whichever home is currently set.
TEST_F(UserDefaultsTest, ValuesFollowTheHomeFolder) {
    auto& defaults = UserDefaults::standard();
    defaults.setObject("username", "first");
    tavio::test::TempDir otherHome;
    Sandbox::setHome(otherHome.path());
    // Under the empty other home the key is absent, so the value set under the first home does not
    // leak across.
    EXPECT_FALSE(defaults.objectForKey("username"));
    Sandbox::setHome(home.path());
    EXPECT_EQ(defaults.stringForKey("username"), "first");
}

// Each case writes bad bytes as the preferences file under a fresh home. The first read must then
// find nothing, move the file aside unchanged under a ".damaged-" name, log the move, and
// afterwards write a new file holding only new values.
TEST_F(UserDefaultsTest, DamagedFileIsSetAsideAndValuesStartEmpty) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        // A binary list whose dictionary key "a\0b" holds a NUL.
        {"binary key holding NUL",
         "bplist00\xD1\x01\x02\x53" "a\0b\x10\x01" "\x08\x0B\x0F"
         "\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x11"s},
        {"not a property list", "<plist><dict><key>unclosed"},
        {"a list that is not a dictionary", *PropertyList::toXml(Json::array({"hosts"}))},
        {"XML nested 200000 deep, a closing tag in a comment after each opening one", [] {
             // Each opening tag is followed by a closing tag hidden inside a comment, which closes
             // nothing. The nesting therefore really reaches 200000 deep, and the reader must
             // treat the file as damaged.
             std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
             for (int i = 0; i < 200'000; ++i) xml += "<array><!-- </array> -->";
             return xml;
         }()},
    };
    auto& defaults = UserDefaults::standard();
    for (const auto& c : cases) {
        tavio::test::TempDir caseHome;
        // A fresh home per case keeps each case's file and set-aside copy apart.
        Sandbox::setHome(caseHome.path());
        // The store's own path is used so the bad file sits exactly where the store will look.
        const auto preferences = UserDefaults::preferencesPath();
        std::filesystem::create_directories(preferences.parent_path());
        std::ofstream(preferences, std::ios::binary) << c.bytes;

        // The capture starts before the first read, because that read is what loads the file and
        // logs the move.
        platform::foundation::ConsoleLog::Capture log;
        EXPECT_FALSE(defaults.objectForKey("hosts")) << c.what;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(preferences.parent_path())) files.push_back(entry.path());
        // Exactly one entry remains: the original name is gone and no new file exists until the
        // next write.
        ASSERT_EQ(files.size(), 1u) << c.what;
        // Only the prefix is checked: the original file name followed by ".damaged-".
        EXPECT_EQ(files[0].filename().string().rfind(preferences.filename().string() + ".damaged-", 0), 0u) << files[0];
        std::ifstream aside(files[0], std::ios::binary);
        // The copy holds exactly the bytes that were written, so nothing from the damaged file is
        // lost.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.bytes) << c.what;
        EXPECT_TRUE(std::ranges::any_of(log.lines(), [&](const std::string& line) {
            return line.find("set aside as " + files[0].string()) != std::string::npos;
        })) << c.what;

        // After the move, a write creates a new file with only the new value and nothing carried
        // over from the damaged one.
        defaults.setObject("hosts", "broker.example");
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(*PropertyList::readFile(preferences), (Json{{"hosts", "broker.example"}})) << c.what;
    }
    Sandbox::setHome(home.path());
}

namespace {

// Lets this process's permission checks apply to root too: without these capabilities root
// reads only what the file's mode lets it read.
bool dropFileAccessOverride() {
    // Version 3 of the interface uses two 32-bit data words, and pid 0 names the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // The current sets are read first, so only the effective bits change and the permitted and
    // inheritable sets are written back as they were.
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // Both capability numbers are below 32, so they live in the first data word.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // A failure is reported so the caller can stop instead of testing with root's override still
    // active.
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// A file that is there but cannot be read is not damaged: it is neither set aside nor written
// over, not even at exit, and the values start empty.
TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsLeftAsItIs) {
    // Two ways for the preferences path to exist but be unreadable: a file with every permission
    // bit cleared, or a folder with the file's name.
    const struct {
        const char* what;
        bool folder;
    } cases[] = {{"a file nobody may read", false}, {"a folder in its place", true}};
    for (const auto& c : cases) {
        tavio::test::TempDir caseHome;
        Sandbox::setHome(caseHome.path());
        const auto preferences = UserDefaults::preferencesPath();
        std::filesystem::create_directories(preferences.parent_path());
        if (c.folder) {
            std::filesystem::create_directory(preferences);
        } else {
            std::ofstream(preferences, std::ios::binary) << *PropertyList::toXml(Json{{"hosts", "stored.example"}});
            // perms::none clears the owner, group and other bits, so only a process with an access
            // override could still read it.
            std::filesystem::permissions(preferences, std::filesystem::perms::none);
        }
        // Inode and mode are taken now so that any replacement or permission change by the store
        // shows up afterwards.
        struct stat before {};
        ASSERT_EQ(::stat(preferences.c_str(), &before), 0);

        // The store runs in a child so that its exit-time write, if any, has already happened when
        // the parent inspects the folder.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exits 0 when the values started empty, took a change and said why; the change
            // would then be written at exit, if anything wrote it.
            if (!dropFileAccessOverride()) std::_Exit(2);
            platform::foundation::ConsoleLog::Capture log;
            auto& defaults = UserDefaults::standard();
            const bool startedEmpty = !defaults.objectForKey("hosts");
            defaults.setObject("hosts", "changed.example");
            const bool kept = defaults.stringForKey("hosts") == "changed.example";
            const bool said = std::ranges::any_of(log.lines(), [&](const std::string& line) {
                return line == "user defaults: " + preferences.string() +
                                   " could not be read; starting empty, and changes are kept for this run only";
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer thread's turn
            std::exit(startedEmpty && kept && said ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child) << c.what;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;

        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(preferences.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        // The folder must hold only the original entry: no set-aside copy and no newly written
        // file.
        EXPECT_EQ(names, std::vector<std::string>{preferences.filename().string()}) << c.what;
        struct stat after {};
        ASSERT_EQ(::stat(preferences.c_str(), &after), 0) << c.what;
        // The same inode shows the entry was neither replaced by a rename nor recreated.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": replaced";
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        if (!c.folder) {
            // Read permission is given back to the owner only so the stored contents can be
            // checked as unchanged.
            std::filesystem::permissions(preferences, std::filesystem::perms::owner_read);
            EXPECT_EQ(*PropertyList::readFile(preferences), (Json{{"hosts", "stored.example"}})) << c.what;
        }
    }
    Sandbox::setHome(home.path());
}
