#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// The console log: one line per call on stderr, written whole even when threads log at once.
class ConsoleLog {
public:
    // A part of a line longer than this is written as its first bytes (whole UTF-8 characters)
    // followed by cutMark(its length): a line quoting a large payload would otherwise make the
    // log grow as fast as the traffic.
    static constexpr std::size_t kLongestPart = 4096;
    static std::string cutMark(std::size_t fullLength);

    static void write(std::string_view message);
    // One line made of the parts in order, written without joining them first, so a line that
    // quotes a large payload costs no copy of it.
    static void write(std::initializer_list<std::string_view> parts);

    // While a Capture lives, every message is also kept in memory for tests (messages only,
    // without the time and process prefix that stderr gets). Captures may nest.
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

        std::vector<std::string> lines() const;
        bool contains(std::string_view message) const;
        // Waits until a line equal to message has been logged, or the timeout passes.
        bool waitFor(std::string_view message, std::chrono::milliseconds timeout) const;
        void clear();
    };

    // While a Batch lives, the lines its thread logs are gathered and written together when it
    // ends (or once they fill a pipe's atomic write): one system call for the several lines that
    // one arriving message logs. Each line keeps the time it was logged and is written whole; a
    // line too long to gather goes out at once, after the ones gathered before it. Batches may
    // nest: the outermost one writes. Captures see every line at once, as always.
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    };

    // Silences stderr (captures still see every line); for noisy tests and benchmarks.
    static void setEchoToStderr(bool echo);
};

// Shorthand for ConsoleLog::write.
inline void consoleLog(std::string_view message) { ConsoleLog::write(message); }
inline void consoleLog(std::initializer_list<std::string_view> parts) { ConsoleLog::write(parts); }

}  // namespace platform::foundation
