#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

    struct Character {
        char32_t code;
        std::size_t length;  // in bytes
    };
    // The character whose encoding starts at `at`; none when the bytes there are not well formed.
    static std::optional<Character> characterAt(std::string_view text, std::size_t at);

    // Appends the encoding of a code point up to U+10FFFF.
    static void append(std::string& text, char32_t code);
};

}  // namespace platform::foundation
