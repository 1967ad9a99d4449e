#include "platform/foundation/ConsoleLog.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>

namespace platform::foundation {

namespace {

struct CaptureState {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> captures{0};  // read without the lock on every line
    std::vector<std::string> lines;
};

CaptureState& captureState() {
    static CaptureState state;
    return state;
}

std::atomic<bool> echoToStderr{true};

// " tavio[<pid>:<thread id>] ": fixed for a thread's life, so each thread formats it once.
const std::string& processAndThreadTag() {
    thread_local const std::string tag = [] {
        std::ostringstream text;
        text << " tavio[" << getpid() << ':' << std::this_thread::get_id() << "] ";
        return text.str();
    }();
    return tag;
}

// "YYYY-MM-DD HH:MM:SS.mmm": the part up to the seconds changes once a second, so each thread
// keeps the last one it formatted and only writes the milliseconds anew.
class LineStamp {
public:
    std::string_view now() {
        using namespace std::chrono;
        const auto time = system_clock::now();
        const std::time_t seconds = system_clock::to_time_t(time);
        if (seconds != second_) {
            std::tm local{};
            localtime_r(&seconds, &local);
            std::strftime(text_, sizeof text_, "%Y-%m-%d %H:%M:%S", &local);
            second_ = seconds;
        }
        const auto millis = static_cast<int>(duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000);
        text_[kSecondsLength] = '.';
        text_[kSecondsLength + 1] = static_cast<char>('0' + millis / 100);
        text_[kSecondsLength + 2] = static_cast<char>('0' + millis / 10 % 10);
        text_[kSecondsLength + 3] = static_cast<char>('0' + millis % 10);
        return {text_, kSecondsLength + 4};
    }

private:
    static constexpr std::size_t kSecondsLength = 19;
    std::time_t second_ = -1;
    char text_[32] = {};
};

// One writev() per line: the kernel keeps it whole against other writers of stderr.
void writeWhole(iovec* parts, int count) {
    while (count > 0) {
        ssize_t written = ::writev(STDERR_FILENO, parts, count);
        if (written <= 0) return;
        while (count > 0 && static_cast<std::size_t>(written) >= parts->iov_len) {
            written -= static_cast<ssize_t>(parts->iov_len);
            ++parts, --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + written;
            parts->iov_len -= static_cast<std::size_t>(written);
        }
    }
}

// The lines a thread gathers while a Batch lives on it.
struct GatheredLines {
    // A pipe takes up to this many bytes in one write without mixing them with another writer's.
    static constexpr std::size_t kCapacity = PIPE_BUF;

    int depth = 0;
    std::string text;

    void flush() {
        if (text.empty()) return;
        iovec whole{text.data(), text.size()};
        writeWhole(&whole, 1);
        text.clear();
    }
};

GatheredLines& gatheredLines() {
    thread_local GatheredLines lines;
    return lines;
}

// False when the line does not fit a batch; what was gathered before it is then written.
bool gather(GatheredLines& gathered, std::string_view stamp, std::span<const std::string_view> message) {
    std::size_t size = stamp.size() + processAndThreadTag().size() + 1;
    for (const auto part : message) size += part.size();
    if (gathered.text.size() + size > GatheredLines::kCapacity) gathered.flush();
    if (size > GatheredLines::kCapacity) return false;
    if (gathered.text.capacity() < GatheredLines::kCapacity) gathered.text.reserve(GatheredLines::kCapacity);
    gathered.text.append(stamp).append(processAndThreadTag());
    for (const auto part : message) gathered.text.append(part);
    gathered.text.push_back('\n');
    return true;
}

void echo(std::span<const std::string_view> message) {
    thread_local LineStamp stamp;
    const std::string_view now = stamp.now();
    auto& gathered = gatheredLines();
    if (gathered.depth > 0 && gather(gathered, now, message)) return;
    constexpr std::size_t kMaxParts = 16;
    // The time, the tag, the parts, the rest joined into one, the newline.
    iovec parts[2 + kMaxParts + 1 + 1];
    int count = 0;
    const auto add = [&](std::string_view text) {
        parts[count].iov_base = const_cast<char*>(text.data());
        parts[count].iov_len = text.size();
        ++count;
    };
    add(now);
    add(processAndThreadTag());
    std::string joinedTail;  // only for lines of more parts than one writev takes here
    std::size_t index = 0;
    for (const auto part : message) {
        if (index++ < kMaxParts) {
            add(part);
        } else {
            joinedTail.append(part);
        }
    }
    if (!joinedTail.empty()) add(joinedTail);
    add("\n");
    writeWhole(parts, count);
}

void capture(std::span<const std::string_view> message) {
    auto& state = captureState();
    if (state.captures.load(std::memory_order_relaxed) == 0) return;
    std::string line;
    for (const auto part : message) line.append(part);
    std::lock_guard lock(state.mutex);
    if (state.captures.load(std::memory_order_relaxed) > 0) {
        state.lines.push_back(std::move(line));
        state.changed.notify_all();
    }
}

void writeParts(std::span<const std::string_view> parts) {
    if (echoToStderr.load(std::memory_order_relaxed)) echo(parts);
    capture(parts);
}

// Where a part is cut: at most kLongestPart bytes, never inside a UTF-8 sequence.
std::size_t cutOf(std::string_view part) {
    std::size_t cut = ConsoleLog::kLongestPart;
    while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

std::string ConsoleLog::cutMark(std::size_t fullLength) {
    return " [... " + std::to_string(fullLength) + " bytes in all]";
}

void ConsoleLog::write(std::string_view message) { write({message}); }

void ConsoleLog::write(std::initializer_list<std::string_view> parts) {
    const auto isLong = [](std::string_view part) { return part.size() > kLongestPart; };
    if (std::none_of(parts.begin(), parts.end(), isLong)) {
        writeParts({parts.begin(), parts.size()});
        return;
    }
    std::vector<std::string> marks;
    marks.reserve(parts.size());  // the views below point into it
    std::vector<std::string_view> shown;
    for (const auto part : parts) {
        if (!isLong(part)) {
            shown.push_back(part);
            continue;
        }
        shown.push_back(part.substr(0, cutOf(part)));
        shown.push_back(marks.emplace_back(cutMark(part.size())));
    }
    writeParts(shown);
}

void ConsoleLog::setEchoToStderr(bool echo) { echoToStderr = echo; }

ConsoleLog::Batch::Batch() { ++gatheredLines().depth; }

ConsoleLog::Batch::~Batch() {
    auto& gathered = gatheredLines();
    if (--gathered.depth == 0) gathered.flush();
}

ConsoleLog::Capture::Capture() {
    auto& state = captureState();
    std::lock_guard lock(state.mutex);
    if (state.captures.fetch_add(1) == 0) state.lines.clear();
}

ConsoleLog::Capture::~Capture() {
    auto& state = captureState();
    std::lock_guard lock(state.mutex);
    if (state.captures.fetch_sub(1) == 1) state.lines.clear();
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
