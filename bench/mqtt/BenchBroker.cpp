/*
 * Starts a private mosquitto process for one benchmark and stops it when the broker object is
 * destroyed. The constructor calls start. Start picks a free loopback port and writes a config
 * naming that port into the temporary directory. It then launches mosquitto with its output going
 * to a log file there, and polls the port until a TCP connect succeeds. A failed start drops the
 * process and tries again with a fresh port, up to five times, then throws with the log's path.
 */
#include "bench/mqtt/BenchBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/MosquittoBroker.h"

namespace tavio::bench {

namespace {

// Probes the port with a plain loopback TCP connect: true only when something is listening. The
// socket is closed either way, so repeated probes leave nothing open.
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

BenchBroker::BenchBroker() {
    // Another process may take the port between the probe and the broker's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start()) return;
        // Releases the failed attempt's Subprocess object before the next attempt creates another.
        process_.reset();
    }
    throw std::runtime_error("mosquitto did not start; see " + (dir_ / "mosquitto.log").string());
}

// Only a process still running is signalled. The wait after SIGTERM means it has exited before the
// members, including the temporary directory, are destroyed.
BenchBroker::~BenchBroker() {
    if (process_ && process_->isRunning()) {
        process_->signal(SIGTERM);
        process_->wait();
    }
}

bool BenchBroker::start() {
    port_ = tavio::test::freeLoopbackPort();
    {
        std::ofstream config(dir_ / "mosquitto.conf");
        config << "listener " << port_ << " 127.0.0.1\n"
               << "allow_anonymous true\n"
               << "persistence false\n"
               << "max_queued_messages 0\n"
               << "set_tcp_nodelay true\n"
               << "log_dest stderr\n"
               << "log_type error\nlog_type warning\n";
        // Started as root, mosquitto would drop to its own user and lose access to our files.
        if (geteuid() == 0) config << "user root\n";
    }
    tavio::test::Subprocess::Options options;
    options.outputFile = (dir_ / "mosquitto.log").string();
    process_ = std::make_unique<tavio::test::Subprocess>(
        std::vector<std::string>{"mosquitto", "-c", (dir_ / "mosquitto.conf").string()}, options);

    // Each attempt gets ten seconds. A process that has already exited ends the attempt at once
    // with false, so the constructor can retry with a new port.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_->isRunning()) return false;
        if (acceptsConnections(port_)) return true;
        // One probe every 10 ms, so about 1000 probes fit in the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace tavio::bench
