#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavio::test {

// A child process started with execvp. stdout goes to a pipe (readable through stdoutFd())
// or to a file; stderr to a file or /dev/null. The destructor kills and reaps it.
class Subprocess {
public:
    struct Options {
        bool pipeStdout = false;
        bool pipeStdin = false;
        std::string outputFile;  // stdout and stderr when not piped; empty: /dev/null
    };

    Subprocess(const std::vector<std::string>& argv, const Options& options);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    int stdoutFd() const { return stdoutFd_; }
    int stdinFd() const { return stdinFd_; }
    void closeStdin();

    bool isRunning();
    void signal(int signo);
    // Waits for the exit and returns the exit status (-1 when killed by a signal).
    int wait();

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int stdinFd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace tavio::test
