#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::foundation {

// Reads the XML form of a property list into a JSON value with Expat, in one streaming pass
// that keeps its own stack: no nesting, however deep, can exhaust the thread's stack. Comments,
// CDATA sections, processing instructions and character references are read as XML defines
// them; a document that declares entities, or names one it cannot expand, is refused. Texts
// may hold any bytes, as libplist writes them: control characters, bytes that are not UTF-8 and
// line ends (CR and CRLF, which XML would turn into LF) read back as they were written.
class XmlPropertyListReader {
public:
    static constexpr int kMaxDepth = 512;  // nested dictionaries and arrays

    struct Result {
        std::optional<nlohmann::ordered_json> value;
        std::string problem;  // why there is no value
    };

    static Result read(std::string_view xml);
};

}  // namespace platform::foundation
