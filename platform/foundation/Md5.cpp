/*
 * Computes MD5 with a fresh OpenSSL digest context per call and renders the 16 bytes as hex from a
 * digit table chosen for lower or upper case.
 */
#include "platform/foundation/Md5.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace platform::foundation {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// High nibble first: a byte 0xA7 becomes "a7" with the lower table and "A7" with the upper; 16
// bytes give 32 characters.
std::string hex(const Md5::Digest& digest, const char* digits) {
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace

Md5::Digest Md5::digest(std::string_view bytes) {
    const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    Digest result{};
    unsigned int length = 0;
    // Any failing OpenSSL step, or a length other than 16, throws; the context is freed either way
    // by its unique_ptr.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), result.data(), &length) != 1 || length != result.size()) {
        throw std::runtime_error("MD5 digest failed");
    }
    return result;
}

std::string Md5::lowerHex(std::string_view bytes) { return hex(digest(bytes), "0123456789abcdef"); }

std::string Md5::upperHex(std::string_view bytes) { return hex(digest(bytes), "0123456789ABCDEF"); }

}  // namespace platform::foundation
