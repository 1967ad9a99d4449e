/*
 * Runs mosquitto_sub as a child process and turns each line it prints into a WireMessage that
 * tests can inspect or wait for. The constructor starts the process and a reader thread, then
 * keeps publishing to a private probe topic until that probe comes back, which proves the
 * subscription is live. The reader thread splits stdout into lines, and record parses each one
 * and, under mutex_, either sets probeSeen_ or appends the message, then wakes every waiter on
 * changed_. The accessors and waits all read messages_ under the same mutex.
 */
#include "tests/support/WireSubscriber.h"

#include <signal.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <stdexcept>

#include "tests/support/WirePublisher.h"

namespace tavio::test {

namespace {

// Joins a random number with the process id so that subscribers in parallel test processes do not
// share a probe topic.
std::string randomSuffix() {
    std::random_device device;
    return std::to_string(device()) + std::to_string(getpid());
}

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Reads two hex digits per byte, so "4142" gives 0x41, 0x42; a trailing odd digit is skipped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

WireSubscriber::WireSubscriber(const MosquittoBroker& broker, std::vector<std::string> topics)
    : probeTopic_("tavio-test-probe/" + randomSuffix()) {
    // The format prints topic, QoS, retained flag and payload as hex, separated by tabs, so that
    // any payload bytes, tabs and newlines included, fit on one line. The probe topic is
    // subscribed first, beside the caller's topics.
    std::vector<std::string> argv{"mosquitto_sub", "-h", MosquittoBroker::host(), "-p", std::to_string(broker.port()),
                                  "-q", "2", "-F", "%t\t%q\t%r\t%x", "-t", probeTopic_};
    for (const auto& topic : topics) {
        argv.push_back("-t");
        argv.push_back(topic);
    }
    Subprocess::Options options;
    options.pipeStdout = true;
    process_ = std::make_unique<Subprocess>(argv, options);
    reader_ = std::thread([this] { readLines(); });

    // The subscription is live once our own probe comes back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Publishes again on each round, because a probe sent before the subscription took effect
        // is never delivered.
        wirePublish(broker, probeTopic_, std::string("probe"));
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return probeSeen_; })) return;
    }
    throw std::runtime_error("mosquitto_sub did not subscribe");
}

WireSubscriber::~WireSubscriber() {
    // Stopping the process ends its output; the reader thread then returns once its read gives
    // zero or less, and only then can it be joined.
    process_->signal(SIGTERM);
    process_->wait();
    reader_.join();
}

void WireSubscriber::readLines() {
    std::string pending;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(process_->stdoutFd(), buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            // Only whole lines are recorded; any partial line stays in pending until the rest of
            // it arrives.
            record(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}

void WireSubscriber::record(const std::string& line) {
    std::istringstream fields(line);
    WireMessage message;
    std::string qos, retained, hex;
    std::getline(fields, message.topic, '\t');
    std::getline(fields, qos, '\t');
    std::getline(fields, retained, '\t');
    std::getline(fields, hex);
    // A missing QoS field counts as 0, and only the text "1" counts as retained.
    message.qos = qos.empty() ? 0 : std::stoi(qos);
    message.retained = retained == "1";
    message.payload = fromHex(hex);

    std::lock_guard lock(mutex_);
    // The probe is never stored, so message counts and lookups see only the caller's topics.
    if (message.topic == probeTopic_) {
        probeSeen_ = true;
    } else {
        messages_.push_back(std::move(message));
    }
    changed_.notify_all();
}

std::vector<WireMessage> WireSubscriber::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<WireMessage> WireSubscriber::messagesOn(const std::string& topic) const {
    std::vector<WireMessage> matching;
    // Filters a snapshot copied under the lock, so the lock is not held while matching.
    for (auto& message : messages()) {
        if (message.topic == topic) matching.push_back(message);
    }
    return matching;
}

std::optional<WireMessage> WireSubscriber::waitFor(const std::function<bool(const WireMessage&)>& matches,
                                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<WireMessage> found;
    // Every wake scans all recorded messages from the start and keeps the first match. The
    // predicate runs with mutex_ held, so it must not call messages() or any other method that
    // locks it. The result stays empty on timeout.
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& message : messages_) {
            if (matches(message)) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<WireMessage> WireSubscriber::waitForTopic(const std::string& topic,
                                                        std::chrono::milliseconds timeout) const {
    return waitFor([&](const WireMessage& message) { return message.topic == topic; }, timeout);
}

bool WireSubscriber::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts all recorded messages across every topic, not just new ones since the call.
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

}  // namespace tavio::test
