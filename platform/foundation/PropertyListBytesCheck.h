#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// Looks at property-list bytes before libplist parses them. libplist recurses once per level
// of nesting (parsing, freeing), expands an object that a binary list references twice into two
// copies, and aborts on a dictionary key holding a NUL character: a damaged or hostile file would
// crash the process. This refuses such bytes; it does not check that the rest is well formed,
// which libplist does.
class PropertyListBytesCheck {
public:
    static constexpr int kMaxDepth = 512;
    static constexpr std::size_t kMaxNodes = 1'000'000;  // after expanding shared binary objects

    // Why the bytes must not reach libplist; none when they may.
    static std::optional<std::string> problemWith(std::string_view bytes, bool binary);
};

}  // namespace platform::foundation
