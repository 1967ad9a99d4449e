#include "platform/bridge/TcpAcknowledgedBytes.h"

#include <sys/socket.h>

#include <cstddef>

// The kernel's tcp_info, which has the acknowledged byte count that glibc's copy lacks. It
// clashes with glibc's <netinet/tcp.h>, so this file is built on its own.
#include <linux/tcp.h>

namespace platform::bridge {

namespace {
constexpr int tcpLevel = 6;  // IPPROTO_TCP, whose header clashes with the kernel's too
}

std::optional<std::uint64_t> TcpAcknowledgedBytes::of(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket, tcpLevel, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // An older kernel fills less of the structure.
    constexpr auto needed = offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked;
    if (length < needed) return std::nullopt;
    return info.tcpi_bytes_acked;
}

}  // namespace platform::bridge
