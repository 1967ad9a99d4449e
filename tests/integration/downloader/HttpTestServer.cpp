/*
 * Runs a Python HTTP server as a child process for one test and gives access to its port, URLs,
 * served files and request log. The constructor creates a "root" folder in a temporary directory,
 * starts the interpreter on it, and blocks until the server prints its port. The constructor
 * throws if no port is announced. put() writes files straight into that root, and requests() reads
 * the log file the server appends to. `process_` is declared after `folder_`, so it is destroyed
 * first.
 */
#include "tests/integration/downloader/HttpTestServer.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace tavio::test {

namespace {

// Reads the "PORT <n>" line, waiting at most a few seconds for the interpreter to start.
int readAnnouncedPort(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        // A timeout or error only retries, so the deadline is rechecked at least every 100 ms.
        if (poll(&readable, 1, 100) <= 0) continue;
        char c;
        // Reads one byte at a time so nothing past the port line is consumed; end of file ends the
        // wait with 0.
        if (read(fd, &c, 1) != 1) break;
        // "PORT 8123" gives 8123; any other first line gives 0.
        if (c == '\n') return line.starts_with("PORT ") ? std::stoi(line.substr(5)) : 0;
        line += c;
    }
    return 0;
}

}  // namespace

std::filesystem::path HttpTestServer::scriptPath() { return DOWNLOADER_TEST_SERVER_SCRIPT; }

HttpTestServer::HttpTestServer() {
    // The root must exist before the server is handed it as `--root`.
    std::filesystem::create_directories(folder_ / "root");
    Subprocess::Options options;
    options.pipeStdout = true;
    options.outputFile = (folder_ / "server.err").string();
    process_ = std::make_unique<Subprocess>(
        std::vector<std::string>{DOWNLOADER_TEST_PYTHON, scriptPath().string(), "--root", (folder_ / "root").string(), "--log",
                                 (folder_ / "requests.log").string()},
        options);
    port_ = readAnnouncedPort(process_->stdoutFd());
    // Zero is the failure value from readAnnouncedPort.
    if (port_ == 0) throw std::runtime_error("the HTTP test server did not start");
}

HttpTestServer::~HttpTestServer() = default;

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::put(const std::string& relativePath, const std::string& bytes) const {
    const auto target = folder_ / "root" / relativePath;
    std::filesystem::create_directories(target.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any later request.
    std::ofstream(target, std::ios::binary) << bytes;
}

std::vector<std::string> HttpTestServer::requests() const {
    std::vector<std::string> paths;
    std::ifstream log(folder_ / "requests.log");
    // One entry per log line in file order, and none if the log does not exist yet.
    for (std::string line; std::getline(log, line);) paths.push_back(line);
    return paths;
}

}  // namespace tavio::test
