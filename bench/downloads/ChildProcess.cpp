/*
 * Starts one program with posix_spawn, with its output sent to /dev/null. It waits for the program
 * with wait4 and returns its wall time and the peak resident size the kernel recorded for that
 * child.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

extern char** environ;

namespace {

// posix_spawn's file actions, released however the spawn ends.
class QuietOutput {
public:
    QuietOutput() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    ~QuietOutput() { posix_spawn_file_actions_destroy(&actions_); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Used only to word the error messages.
std::string commandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
    return line;
}

}  // namespace

ChildRun runChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // These pointers point into arguments, which outlive the spawn. argv[0] is used as the path as
    // given, with no PATH search.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const QuietOutput output;

    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], output.get(), nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + commandLine(arguments));
    }
    int status = 0;
    rusage usage{};
    // A wait broken by a signal is retried; any other error throws.
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("cannot wait for " + commandLine(arguments));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // A child killed by a signal or exiting nonzero throws, even though it was timed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + commandLine(arguments));
    // ru_maxrss is in kibibytes on Linux, so 10,240 becomes 10,240 × 1024 / 10^6 ≈ 10.5 MB.
    return {elapsed.count(), static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6};
}
