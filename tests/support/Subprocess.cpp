/*
 * Forks and execs a child, connecting its stdin and stdout to pipes, a log file or /dev/null
 * according to Options. The pipes are created with O_CLOEXEC so that only the dup2 copies survive
 * the exec. The parent closes the child's pipe ends and keeps its own. reaped_ and status_ record
 * the reap, so isRunning(), signal() and wait() never act on a pid after it has been reaped.
 */
#include "tests/support/Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace tavio::test {

Subprocess::Subprocess(const std::vector<std::string>& argv, const Options& options) {
    int outPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    if (options.pipeStdout && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.pipeStdin && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    // Pointers into argv's strings, built before fork; the child uses its own copy of this memory.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string outputFile = options.outputFile.empty() ? "/dev/null" : options.outputFile;

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Opened in append mode with 0600, so repeated runs add to the file; stderr goes here even
        // when stdout is piped.
        const int logFd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(options.pipeStdout ? outPipe[1] : logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        if (options.pipeStdin) dup2(inPipe[0], STDIN_FILENO);
        else {
            const int nullFd = open("/dev/null", O_RDONLY);
            dup2(nullFd, STDIN_FILENO);
        }
        execvp(args[0], args.data());
        // Exit status 127 when execvp fails; _exit skips the atexit handlers and stdio flushing
        // inherited from the parent.
        _exit(127);
    }
    if (options.pipeStdout) {
        close(outPipe[1]);
        stdoutFd_ = outPipe[0];
    }
    if (options.pipeStdin) {
        close(inPipe[0]);
        stdinFd_ = inPipe[1];
    }
}

// Kills and reaps a child still running, then closes the parent's pipe ends.
Subprocess::~Subprocess() {
    if (isRunning()) {
        signal(SIGKILL);
        wait();
    }
    closeStdin();
    if (stdoutFd_ >= 0) close(stdoutFd_);
}

void Subprocess::closeStdin() {
    if (stdinFd_ >= 0) close(stdinFd_);
    // Reset to -1 so a second call, or the destructor, does nothing.
    stdinFd_ = -1;
}

bool Subprocess::isRunning() {
    if (reaped_) return false;
    int status = 0;
    // A non-blocking poll; once the child has exited, its status is kept and later calls answer
    // false without calling waitpid.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return true;
}

void Subprocess::signal(int signo) {
    // Sends nothing after the reap, since the pid could then belong to another process.
    if (!reaped_) kill(pid_, signo);
}

int Subprocess::wait() {
    if (!reaped_) {
        // Retries when a signal interrupts the wait.
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    // For example, a child ended by kill()'s SIGKILL gives -1 rather than an exit code.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace tavio::test
