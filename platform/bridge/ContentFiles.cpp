/*
 * Turns decoded request paths into files of the content folder and back into URL paths, plus MIME
 * types by extension. resolve() refuses rooted and ".." paths before touching the disk, then
 * canonicalizes root and candidate and checks containment component by component. urlPathFor()
 * does the reverse containment check and percent-encodes every byte outside the path's unreserved
 * set.
 */
#include "platform/bridge/ContentFiles.h"

#include <array>
#include <cctype>
#include <system_error>
#include <utility>

namespace platform::bridge::ContentFiles {

namespace fs = std::filesystem;

namespace {

// Returns -1 for any non-hex character, which percentDecode() treats as a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUnreservedInPath(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

// True when path is root itself or lies below it; both already canonical.
bool isWithin(const fs::path& root, const fs::path& path) {
    auto rootPart = root.begin();
    auto pathPart = path.begin();
    // Components are compared whole, so "/a/bc" is not within "/a/b"; a path with fewer components
    // than root fails.
    for (; rootPart != root.end(); ++rootPart, ++pathPart) {
        if (rootPart->empty()) continue;  // a trailing separator
        if (pathPart == path.end() || *rootPart != *pathPart) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // An escape needs two more characters: for "%4", i is 0 and size 2, so 2 >= 2 gives none.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, which is 'A'.
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return std::nullopt;
        decoded += c;
        i += 2;
    }
    return decoded;
}

std::optional<fs::path> resolve(const fs::path& root, std::string_view relativePath) {
    std::string relative(relativePath);
    // "" becomes "index.html" and "docs/" becomes "docs/index.html".
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    const fs::path requested(relative);
    if (requested.is_absolute() || requested.has_root_path()) return std::nullopt;
    for (const auto& part : requested) {
        // Any ".." is refused outright, even one that would land back inside root.
        if (part == "..") return std::nullopt;
    }
    std::error_code error;
    const auto canonicalRoot = fs::canonical(root, error);
    if (error) return std::nullopt;
    // weakly_canonical allows a file that does not exist yet and follows links in the part that
    // does, so a link leading out of root fails isWithin().
    const auto candidate = fs::weakly_canonical(canonicalRoot / requested, error);
    if (error || !isWithin(canonicalRoot, candidate)) return std::nullopt;
    return candidate;
}

std::optional<std::string> urlPathFor(const fs::path& root, const fs::path& file, std::string_view prefix) {
    std::error_code error;
    const auto canonicalRoot = fs::canonical(root, error);
    if (error) return std::nullopt;
    const auto canonicalFile = fs::weakly_canonical(file, error);
    // Root itself has no URL path; only something below it does.
    if (error || !isWithin(canonicalRoot, canonicalFile) || canonicalFile == canonicalRoot) return std::nullopt;
    const auto relative = canonicalFile.lexically_relative(canonicalRoot).generic_string();
    std::string url(prefix);
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const unsigned char c : relative) {
        if (isUnreservedInPath(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // A space (0x20) is written as "%20": the high nibble 2, then the low nibble 0.
            url += digits[c >> 4];
            url += digits[c & 0x0F];
        }
    }
    return url;
}

std::string_view mimeType(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".pdf", "application/pdf"},
    }};
    std::string extension = file.extension().string();
    // Lowercased so that ".PNG" matches ".png".
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [known, type] : types) {
        if (extension == known) return type;
    }
    return "application/octet-stream";
}

}  // namespace platform::bridge::ContentFiles
