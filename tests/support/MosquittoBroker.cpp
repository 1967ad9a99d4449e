/*
 * Launches a private mosquitto subprocess on a loopback port with a generated config, then polls
 * with plain TCP connects until it accepts. The constructor and restart() both go through start(),
 * which rewrites the config and spawns the process with its output appended to the log file,
 * followed by waitUntilAccepting(). kill(), pause() and resume() only send signals to that
 * process, and the destructor resumes a paused broker before terminating it. port_ is chosen once
 * per constructor attempt and kept across restart(), so clients can reconnect to the same address.
 */
#include "tests/support/MosquittoBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tavio::test {

namespace {

bool acceptsConnections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

// Binding to port 0 makes the kernel pick an unused port, read back through getsockname and
// converted from network order; the socket is closed before returning, so the port is free but not
// held.
int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("could not find a free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

MosquittoBroker::MosquittoBroker(std::optional<Tls> tls, std::vector<std::string> extraConfig)
    : tls_(std::move(tls)), extraConfig_(std::move(extraConfig)) {
    // Another process may take the port between the probe and the broker's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        start();
        if (waitUntilAccepting()) return;
        // Destroying the Subprocess kills and reaps a broker that started but never accepted,
        // before the next port is tried.
        process_.reset();
    }
    // Reached after five ports in a row failed; the log file keeps the broker output of every
    // attempt.
    throw std::runtime_error("mosquitto did not start; see " + logFile().string());
}

MosquittoBroker::~MosquittoBroker() {
    if (process_ && process_->isRunning()) {
        process_->signal(SIGCONT);  // a paused broker would never take the SIGTERM
        process_->signal(SIGTERM);
        process_->wait();
    }
}

std::string MosquittoBroker::uri() const {
    return std::string(tls_ ? "ssl://" : "tcp://") + host() + ":" + std::to_string(port_);
}

// Opened without append, so each start() truncates and rewrites the whole config with the current
// port_ and TLS files.
void MosquittoBroker::writeConfig() const {
    std::ofstream config(dir_ / "mosquitto.conf");
    config << "per_listener_settings false\n"
           << "allow_anonymous true\n"
           << "persistence false\n"
           << "log_dest stderr\n"
           << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
           << "connection_messages true\n";
    // Started as root, mosquitto would drop to its own user and lose access to our files.
    if (geteuid() == 0) config << "user root\n";
    for (const auto& line : extraConfig_) config << line << "\n";
    // The only listener, bound to loopback alone, on the port chosen by the constructor.
    config << "listener " << port_ << " 127.0.0.1\n";
    if (tls_) {
        config << "cafile " << tls_->caFile.string() << "\n"
               << "certfile " << tls_->certFile.string() << "\n"
               << "keyfile " << tls_->keyFile.string() << "\n"
               << "require_certificate false\n";
    }
}

void MosquittoBroker::start() {
    writeConfig();
    Subprocess::Options options;
    // Stdout and stderr both go to mosquitto.log, which Subprocess opens in append mode, so output
    // from every start and restart accumulates there.
    options.outputFile = logFile().string();
    process_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"mosquitto", "-c", (dir_ / "mosquitto.conf").string()}, options);
}

// Polls every 10 ms for at most 10 s, and gives up early once the process has exited, since a dead
// broker can never accept.
bool MosquittoBroker::waitUntilAccepting() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_->isRunning()) return false;
        if (acceptsConnections(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Does nothing when the broker is already stopped; wait() reaps the killed process, so isRunning()
// turns false straight away.
void MosquittoBroker::kill() {
    if (process_ && process_->isRunning()) {
        process_->signal(SIGKILL);
        process_->wait();
    }
}

// Calls kill() first, so it also works on a running broker; start() reuses port_, giving up to 50
// attempts on the same port.
void MosquittoBroker::restart() {
    kill();
    for (int attempt = 0; attempt < 50; ++attempt) {
        start();
        if (waitUntilAccepting()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the old socket may linger
    }
    throw std::runtime_error("mosquitto did not restart; see " + logFile().string());
}

bool MosquittoBroker::isRunning() const { return process_ && process_->isRunning(); }

// Signals through the Subprocess, which sends nothing once the process has been reaped.
void MosquittoBroker::pause() const {
    if (process_) process_->signal(SIGSTOP);
}

void MosquittoBroker::resume() const {
    if (process_) process_->signal(SIGCONT);
}

}  // namespace tavio::test
