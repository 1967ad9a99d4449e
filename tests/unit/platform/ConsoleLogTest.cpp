#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <vector>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/ConsoleLog.h"
#include "tests/support/TempDir.h"

using platform::foundation::ConsoleLog;

TEST(ConsoleLog, ThreadsLoggingAtOnceNeverShareALine) {
    tavio::test::TempDir dir;
    const auto path = dir / "stderr.txt";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);

    const std::string a(300, 'a');
    const std::string b = "中文" + std::string(300, 'b');
    constexpr int linesPerThread = 2000;
    std::thread first([&] { for (int i = 0; i < linesPerThread; ++i) ConsoleLog::write(a); });
    std::thread second([&] { for (int i = 0; i < linesPerThread; ++i) ConsoleLog::write(b); });
    first.join();
    second.join();

    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(file);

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
    tavio::test::TempDir dir;
    const auto path = dir / "stderr.txt";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    ConsoleLog::Capture capture;
    ConsoleLog::write({"payload :", "中文", "", " end"});
    ConsoleLog::write("second");
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(file);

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
