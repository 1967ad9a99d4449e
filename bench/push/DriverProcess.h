#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/Subprocess.h"

// One side of a round (the push service or the raw echo) as its own process, read from /proc
// so that its CPU time and memory are its own.
class DriverProcess {
public:
    // Starts argv and waits until it prints "ready" (it is then logged in and subscribed).
    explicit DriverProcess(const std::vector<std::string>& argv);
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // What it printed up to "ready".
    const std::string& output() const { return output_; }

    void pause();   // SIGSTOP: busy, reading nothing
    void resume();  // SIGCONT
    // User plus system CPU seconds so far.
    double cpuSeconds() const;
    // Resident and peak resident set in bytes; resetPeak starts a new peak from now.
    double residentBytes() const;
    double peakResidentBytes() const;
    void resetPeak() const;

private:
    double statusBytes(const std::string& field) const;

    std::unique_ptr<tavio::test::Subprocess> process_;
    std::string output_;
};

// The folder of the running benchmark program, where the drivers are built beside it.
std::string programFolder();
