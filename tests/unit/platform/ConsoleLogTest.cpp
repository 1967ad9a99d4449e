#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/ConsoleLog.h"
#include "tests/support/TempDir.h"

using platform::foundation::ConsoleLog;

namespace {

// Sends stderr to a file while it lives.
class StderrToFile {
public:
    StderrToFile() {
        file_ = ::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path().string());
        savedStderr_ = ::dup(STDERR_FILENO);
        if (savedStderr_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
            const int error = errno;
            if (savedStderr_ >= 0) ::close(savedStderr_);
            savedStderr_ = -1;
            ::close(file_);
            throw std::system_error(error, std::generic_category(), "redirecting stderr");
        }
    }
    ~StderrToFile() { restore(); }

    void restore() {
        if (savedStderr_ < 0) return;
        ::dup2(savedStderr_, STDERR_FILENO);
        ::close(savedStderr_);
        ::close(file_);
        savedStderr_ = -1;
    }
    std::filesystem::path path() const { return dir_ / "stderr.txt"; }
    std::vector<std::string> lines() const {
        std::ifstream in(path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    tavio::test::TempDir dir_;
    int file_ = -1;
    int savedStderr_ = -1;
};

// The message of a console line, after the time and the process tag.
std::string messageOf(const std::string& line) { return line.substr(line.find("] ") + 2); }

}  // namespace

TEST(ConsoleLog, ThreadsLoggingAtOnceNeverShareALine) {
    StderrToFile stderrFile;
    const auto path = stderrFile.path();

    const std::string a(300, 'a');
    const std::string b = "中文" + std::string(300, 'b');
    constexpr int linesPerThread = 2000;
    std::thread first([&] { for (int i = 0; i < linesPerThread; ++i) ConsoleLog::write(a); });
    std::thread second([&] { for (int i = 0; i < linesPerThread; ++i) ConsoleLog::write(b); });
    first.join();
    second.join();

    stderrFile.restore();

    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        const bool whole = (line.size() > a.size() && line.compare(line.size() - a.size(), a.size(), a) == 0) ||
                           (line.size() > b.size() && line.compare(line.size() - b.size(), b.size(), b) == 0);
        ASSERT_TRUE(whole) << "line " << count << ": " << line.substr(0, 80);
        ASSERT_EQ(line.find(line.back() == 'a' ? "bbb" : "aaa"), std::string::npos) << "line " << count;
    }
    EXPECT_EQ(count, 2 * linesPerThread);
}

TEST(ConsoleLog, ALineIsTimeProcessThreadAndTheMessagePartsJoined) {
    StderrToFile stderrFile;
    const auto path = stderrFile.path();
    ConsoleLog::Capture capture;
    ConsoleLog::write({"payload :", "中文", "", " end"});
    ConsoleLog::write("second");
    stderrFile.restore();

    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} tavio\[)" + std::to_string(getpid()) +
                          R"(:\d+\] (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first, match, form)) << first;
    EXPECT_EQ(match[1], "payload :中文 end");
    ASSERT_TRUE(std::regex_match(second, match, form)) << second;
    EXPECT_EQ(match[1], "second");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"payload :中文 end", "second"}));
}

// Sixteen parts go out as they are; from the seventeenth on they are joined into one.
TEST(ConsoleLog, ALineOfMorePartsThanOneWriteTakesIsWrittenWhole) {
    StderrToFile stderrFile;
    ConsoleLog::write({"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14", "15", "16"});
    ConsoleLog::write({"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14", "15", "16",
                       "17"});
    ConsoleLog::write({"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14", "15", "16",
                       "17", "18", "19", "20"});
    stderrFile.restore();

    std::vector<std::string> messages;
    for (const auto& line : stderrFile.lines()) messages.push_back(messageOf(line));
    EXPECT_EQ(messages, (std::vector<std::string>{"01020304050607080910111213141516", "0102030405060708091011121314151617",
                                                  "0102030405060708091011121314151617181920"}));
}

// A message's lines go out in one write when its batch ends; a line too long to gather goes
// out at once, after the lines gathered before it, and nothing is reordered.
TEST(ConsoleLog, ABatchWritesItsLinesTogetherWhenItEnds) {
    StderrToFile stderrFile;
    // Longer than a batch holds, in parts that each stay under the cap of one part.
    const std::string longHalf(2500, 'x');
    const std::string longLine = longHalf + longHalf;
    std::vector<std::string> seenInside;
    {
        const ConsoleLog::Batch outer;
        ConsoleLog::write("one");
        {
            const ConsoleLog::Batch inner;
            ConsoleLog::write({"t", "wo"});
        }
        seenInside.push_back(std::to_string(stderrFile.lines().size()));
        ConsoleLog::write({longHalf, longHalf});
        ConsoleLog::write("three");
        seenInside.push_back(std::to_string(stderrFile.lines().size()));
    }
    ConsoleLog::write("after");
    stderrFile.restore();

    EXPECT_EQ(seenInside, (std::vector<std::string>{"0", "3"}));
    std::vector<std::string> messages;
    for (const auto& line : stderrFile.lines()) messages.push_back(messageOf(line));
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "two", longLine, "three", "after"}));
}

// A part longer than the cap is written as its first bytes, never half a character, and its
// full length; the parts around it stay whole, and a part exactly at the cap is not touched.
TEST(ConsoleLog, APartLongerThanTheCapKeepsItsStartAndTellsItsLength) {
    constexpr std::size_t cap = ConsoleLog::kLongestPart;
    const std::string atCap(cap, 'a');
    const std::string oneOver(cap + 1, 'b');
    // "中" is three bytes: the cap falls inside the character that starts one byte before it.
    const std::string wide = std::string(cap - 1, 'c') + "中" + "tail";
    struct Case {
        const char* name;
        std::string part;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"exactly at the cap", atCap, atCap},
        {"one byte over", oneOver, std::string(cap, 'b') + ConsoleLog::cutMark(cap + 1)},
        {"a character across the cap", wide, std::string(cap - 1, 'c') + ConsoleLog::cutMark(wide.size())},
    };
    for (const auto& [name, part, logged] : cases) {
        SCOPED_TRACE(name);
        StderrToFile stderrFile;
        ConsoleLog::Capture capture;
        ConsoleLog::write({"payload :[", part, "] [retained]"});
        stderrFile.restore();
        const std::string expected = "payload :[" + logged + "] [retained]";
        EXPECT_EQ(capture.lines(), std::vector<std::string>{expected});
        ASSERT_EQ(stderrFile.lines().size(), 1u);
        EXPECT_EQ(messageOf(stderrFile.lines()[0]), expected);
    }
    EXPECT_EQ(ConsoleLog::cutMark(20971520), " [... 20971520 bytes in all]");
}
