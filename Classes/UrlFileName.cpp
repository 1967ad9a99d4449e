/*
 * Takes a URL's last path segment as a file name, refusing names that could not be a file of their
 * own.
 */
#include "Classes/UrlFileName.h"

#include "Classes/PageArguments.h"
#include "platform/foundation/AtomicFileWriter.h"

std::optional<std::string> UrlFileName::of(std::string_view url) {
    const size_t lastSlash = url.rfind('/');
    // With no slash the whole URL is the name, and a trailing slash leaves it empty.
    const std::string_view name = lastSlash == std::string_view::npos ? url : url.substr(lastSlash + 1);
    if (name.empty() || name == "." || PageArguments::fileSystemNameProblem(name) ||
        platform::foundation::AtomicFileWriter::isTemporaryName(name)) {
        return std::nullopt;
    }
    return std::string(name);
}
