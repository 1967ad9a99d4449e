/*
 * Runs one driver program as a child with piped stdout, blocks until it prints "ready", then reads
 * the child's CPU time and memory from /proc for its pid; pause and resume stop and continue it by
 * signal.
 */
#include "bench/push/DriverProcess.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

DriverProcess::DriverProcess(const std::vector<std::string>& argv) {
    tavio::test::Subprocess::Options options;
    options.pipeStdout = true;
    process_ = std::make_unique<tavio::test::Subprocess>(argv, options);
    char buffer[256];
    while (output_.find("ready") == std::string::npos) {
        const ssize_t n = ::read(process_->stdoutFd(), buffer, sizeof buffer);
        // Zero means the child closed stdout, negative a read error; either way it never got
        // ready.
        if (n <= 0) throw std::runtime_error(argv.front() + " ended before it was ready");
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

DriverProcess::~DriverProcess() {
    // SIGKILL: the figures are taken; how the program ends is not measured here.
    process_->signal(SIGKILL);
    process_->wait();
}

void DriverProcess::pause() { process_->signal(SIGSTOP); }

void DriverProcess::resume() { process_->signal(SIGCONT); }

double DriverProcess::cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(process_->pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces or ')', so parsing starts two characters
    // past the last ')', at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
        if (index == 15) break;
    }
    // Utime and stime are in clock ticks: 230 plus 20 ticks at 100 per second give 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double DriverProcess::statusBytes(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Matches only at a line's start and with the colon; "VmRSS:  2048 kB" gives 2048 × 1024 =
        // 2097152 bytes, and a missing field gives 0.
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

double DriverProcess::residentBytes() const { return statusBytes("VmRSS"); }

double DriverProcess::peakResidentBytes() const { return statusBytes("VmHWM"); }

void DriverProcess::resetPeak() const {
    std::ofstream("/proc/" + std::to_string(process_->pid()) + "/clear_refs") << "5";
}

std::string programFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }
