/*
 * Validates and decodes UTF-8 through one checker, sequenceLength, which both isValid and
 * characterAt use; append encodes a code point. isValid skips pure-ASCII runs eight bytes at a
 * time and checks byte by byte from the first high byte.
 */
#include "platform/foundation/Utf8.h"

#include <cstring>

namespace platform::foundation {

namespace {

// Length of the UTF-8 sequence starting at bytes[i], or 0 when it is not well formed
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t sequenceLength(std::span<const std::uint8_t> bytes, std::size_t i) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Only the second byte's range depends on the lead, which is how overlong forms, surrogates
    // and values past U+10FFFF are caught.
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs A0..BF after it, since lower bytes would encode below U+0800. ED needs 80..9F,
        // since higher bytes would give the surrogates U+D800..DFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs at least 90, since lower would be under U+10000; F4 needs at most 8F, since
        // higher would be past U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes is malformed.
    if (i + length > bytes.size()) return 0;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) return 0;
    }
    return length;
}

bool eightAscii(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    // The word has no top bit set exactly when all eight bytes are ASCII; memcpy avoids an
    // unaligned read.
    return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::optional<Utf8::Character> Utf8::characterAt(std::string_view text, std::size_t at) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::size_t length = sequenceLength(bytes, at);
    if (length == 0) return std::nullopt;
    constexpr std::uint8_t leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // The lead byte keeps its low 7, 5, 4 or 3 bits by length; index 0 is never used.
    char32_t code = bytes[at] & leadBits[length];
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (bytes[at + k] & 0x3Fu);
    return Character{code, length};
}

void Utf8::append(std::string& text, char32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool Utf8::isValid(std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size;) {
        if (i + 8 <= size && eightAscii(bytes.data() + i)) {
            i += 8;
            continue;
        }
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequenceLength(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace platform::foundation
