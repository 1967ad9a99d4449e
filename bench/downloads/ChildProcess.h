#pragma once

#include <string>
#include <vector>

// One run of a program as a child process: its wall time, and its peak resident memory as the
// kernel accounts it for that child alone (wait4). Its output goes to /dev/null.
struct ChildRun {
    double seconds = 0;
    double peakMegabytes = 0;  // 10^6 bytes
};

// Throws when the program cannot start or does not exit with 0.
ChildRun runChild(const std::vector<std::string>& arguments);
