#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::bridge {

// Maps request paths to files of the content folder; nothing outside it is ever reached.
namespace ContentFiles {

// "%41" -> "A"; none for a broken escape or an encoded NUL.
std::optional<std::string> percentDecode(std::string_view text);

// The file under root for a decoded path relative to it ("index.html", "css/app.css"; a
// trailing "/" means its index.html). None for absolute paths, ".." components and anything
// that resolves (links included) outside root.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view relativePath);

// The URL path under which a file of root is served below prefix, percent-encoded; none when
// the file is not inside root.
std::optional<std::string> urlPathFor(const std::filesystem::path& root, const std::filesystem::path& file,
                                      std::string_view prefix);

std::string_view mimeType(const std::filesystem::path& file);

}  // namespace ContentFiles

}  // namespace platform::bridge
