/*
 * Serves files over HTTP from a forked child. The constructor binds a loopback socket on a
 * kernel-chosen port and forks. The child loops accepting one connection at a time, reads the
 * request head, and answers with a 200 head plus the file by sendfile, or with an empty 404. The
 * parent keeps only the port and the child's id, and the destructor ends and reaps the child.
 */
#include "LoopbackFileServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

bool sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// The path of "GET /path HTTP/1.1", once the whole request head has arrived.
std::string requestedPath(int socket) {
    std::string head;
    char buffer[4096];
    // Reading stops at the blank line that ends the head or at 64 KiB. It also stops on end of
    // input or an error, which answer an empty name.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) return {};
        head.append(buffer, static_cast<size_t>(got));
    }
    if (!head.starts_with("GET /")) return {};
    const size_t end = head.find(' ', 4);
    // For "GET /a.bin HTTP/1.1" the first space after position 4 is at 10, so the name is "a.bin".
    return end == std::string::npos ? std::string() : head.substr(5, end - 5);
}

void serveOne(int socket, const std::filesystem::path& root) {
    const std::string name = requestedPath(socket);
    // An empty name or one containing ".." is never opened and is answered with 404.
    const int file = name.empty() || name.find("..") != std::string::npos
                         ? -1
                         : ::open((root / name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        sendAll(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        if (file >= 0) ::close(file);
        return;
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n";
    if (sendAll(socket, head)) {
        off_t offset = 0;
        // sendfile advances offset itself; a failed or empty send ends the body early.
        while (offset < info.st_size) {
            if (::sendfile(socket, file, &offset, static_cast<size_t>(info.st_size - offset)) <= 0) break;
        }
    }
    ::close(file);
}

[[noreturn]] void serveForever(int listener, const std::filesystem::path& root) {
    for (;;) {
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        serveOne(socket, root);
        ::shutdown(socket, SHUT_WR);
        ::close(socket);
    }
}

}  // namespace

LoopbackFileServer::LoopbackFileServer(std::filesystem::path root) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so bind takes a free port and getsockname reads it back into
    // port_.
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the loopback file server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("the loopback file server cannot start");
    // The child never returns from serveForever. The parent then closes its copy of the listener,
    // which the child keeps.
    if (child_ == 0) serveForever(listener, root);
    ::close(listener);
}

LoopbackFileServer::~LoopbackFileServer() {
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
}

std::string LoopbackFileServer::url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}
