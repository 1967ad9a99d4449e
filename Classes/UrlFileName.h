#pragma once

#include <optional>
#include <string>
#include <string_view>

// The file name under which a download is kept: the URL's text after its last "/", query and
// fragment included ("…/f.png?v=2" gives "f.png?v=2"). The URL is outside input, so a name
// that could not name a file of its own in a folder (empty, ".", "..", or one holding a NUL)
// gives nothing, as does a name of AtomicFileWriter's temporary files, which the next start
// would remove.
class UrlFileName {
public:
    static std::optional<std::string> of(std::string_view url);
};
