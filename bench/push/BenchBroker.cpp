/*
 * Starts a private mosquitto on a free loopback port for the push benchmark and stops it on
 * destruction. The constructor writes the config into its temporary directory and launches
 * mosquitto with output to a log file there. It then polls the port with a TCP connect every 10
 * ms, up to 1000 times (about ten seconds), and throws if mosquitto never accepts.
 */
#include "bench/push/BenchBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/MosquittoBroker.h"

namespace {

// True only when a loopback TCP connect to the port succeeds; the socket is closed either way.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

BenchBroker::BenchBroker() : port_(tavio::test::freeLoopbackPort()) {
    {
        std::ofstream config(dir_ / "mosquitto.conf");
        config << "allow_anonymous true\npersistence false\nmax_queued_messages 0\n"
               << "log_dest stderr\nlog_type error\nlog_type warning\n";
        // When running as root, the config keeps mosquitto running as root so it can still reach
        // the files in the temporary directory.
        if (geteuid() == 0) config << "user root\n";
        config << "listener " << port_ << " 127.0.0.1\n";
    }
    tavio::test::Subprocess::Options options;
    options.outputFile = (dir_ / "mosquitto.log").string();
    process_ = std::make_unique<tavio::test::Subprocess>(
        std::vector<std::string>{"mosquitto", "-c", (dir_ / "mosquitto.conf").string()}, options);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (accepts(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("mosquitto did not start");
}

// Signals and waits without checks: process_ is always set here, because the constructor either
// sets it or throws.
BenchBroker::~BenchBroker() {
    process_->signal(SIGTERM);
    process_->wait();
}
