#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// Looks at a binary property list before libplist parses it. libplist recurses once per level
// of nesting (parsing, freeing), expands an object that the list references twice into two
// copies, and aborts on a dictionary key holding a NUL character: a damaged or hostile file would
// crash the process. This refuses such bytes; it does not check that the rest is well formed,
// which libplist does.
class BinaryPropertyListCheck {
public:
    static constexpr int kMaxDepth = 512;
    // Values once read, after expanding shared objects; each byte of data reads as a value.
    static constexpr std::size_t kMaxNodes = 500'000;
    static constexpr std::uint64_t kMaxPayloadBytes = 32u << 20;  // of text and data

    // Why the bytes must not reach libplist; none when they may.
    static std::optional<std::string> problemWith(std::string_view bytes);
};

}  // namespace platform::foundation
