#pragma once

#include <cstdint>
#include <optional>

namespace platform::bridge {

// How many bytes a TCP peer has acknowledged on a connected socket: what the peer's side took
// in, as opposed to what the kernel here took from a write. None where the kernel does not
// tell.
class TcpAcknowledgedBytes {
public:
    static std::optional<std::uint64_t> of(int socket);
};

}  // namespace platform::bridge
