#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform::foundation {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut-off sequence.
// On the path of every arriving message, so runs of ASCII are skipped eight bytes at a time.
class Utf8 {
public:
    static bool isValid(std::span<const std::uint8_t> bytes);
    static bool isValid(std::string_view text) {
        return isValid(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
};

}  // namespace platform::foundation
