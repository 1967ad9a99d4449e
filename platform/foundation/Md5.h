/*
 * Declares MD5 over a byte string, returned as 16 raw bytes or as 32 hex characters in lower or
 * upper case.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::foundation {

// MD5 (RFC 1321) through OpenSSL.
class Md5 {
public:
    using Digest = std::array<std::uint8_t, 16>;

    static Digest digest(std::string_view bytes);
    static std::string lowerHex(std::string_view bytes);
    static std::string upperHex(std::string_view bytes);
};

}  // namespace platform::foundation
