#include "platform/foundation/ConsoleLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <thread>

namespace platform::foundation {

namespace {

struct CaptureState {
    std::mutex mutex;
    std::condition_variable changed;
    int captures = 0;
    std::vector<std::string> lines;
};

CaptureState& captureState() {
    static CaptureState state;
    return state;
}

std::atomic<bool> echoToStderr{true};

std::string linePrefix() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::ostringstream prefix;
    prefix << stamp << '.' << std::setfill('0') << std::setw(3) << millis << " tavio[" << getpid() << ':'
           << std::this_thread::get_id() << "] ";
    return prefix.str();
}

void writeWhole(const std::string& line) {
    // One write() per line: the kernel keeps it whole against other writers of stderr.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void ConsoleLog::write(std::string_view message) {
    if (echoToStderr.load()) {
        std::string line = linePrefix();
        line.append(message);
        line.push_back('\n');
        writeWhole(line);
    }
    auto& state = captureState();
    std::lock_guard lock(state.mutex);
    if (state.captures > 0) {
        state.lines.emplace_back(message);
        state.changed.notify_all();
    }
}

void ConsoleLog::setEchoToStderr(bool echo) { echoToStderr = echo; }

ConsoleLog::Capture::Capture() {
    auto& state = captureState();
    std::lock_guard lock(state.mutex);
    if (state.captures++ == 0) state.lines.clear();
}

ConsoleLog::Capture::~Capture() {
    auto& state = captureState();
    std::lock_guard lock(state.mutex);
    if (--state.captures == 0) state.lines.clear();
}

std::vector<std::string> ConsoleLog::Capture::lines() const {
    auto& state = captureState();
    std::lock_guard lock(state.mutex);
    return state.lines;
}

bool ConsoleLog::Capture::contains(std::string_view message) const {
    auto& state = captureState();
    std::lock_guard lock(state.mutex);
    return std::find(state.lines.begin(), state.lines.end(), message) != state.lines.end();
}

bool ConsoleLog::Capture::waitFor(std::string_view message, std::chrono::milliseconds timeout) const {
    auto& state = captureState();
    std::unique_lock lock(state.mutex);
    return state.changed.wait_for(lock, timeout, [&] {
        return std::find(state.lines.begin(), state.lines.end(), message) != state.lines.end();
    });
}

void ConsoleLog::Capture::clear() {
    auto& state = captureState();
    std::lock_guard lock(state.mutex);
    state.lines.clear();
}

}  // namespace platform::foundation
