#include <fcntl.h>
#include <unistd.h>

#include <fstream>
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
