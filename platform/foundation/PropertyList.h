#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace platform::foundation {

// Property-list files as JSON values: dictionary -> object (file order kept), array, string,
// integer (signed when it fits), real, bool, date -> ISO-8601 UTC text, data -> array of bytes.
class PropertyList {
public:
    // Reads an XML or binary property list; none when the file is missing, and none (logged)
    // when it cannot be read or is not a well-formed property list. Never aborts, whatever
    // the bytes.
    static std::optional<nlohmann::ordered_json> readFile(const std::filesystem::path& path);

    struct FileContents {
        enum class Outcome {
            Read,
            Missing,
            Unreadable,  // there, but reading it failed (permissions, I/O, a folder)
            Refused,     // read, but not a property list that can be read safely
        };
        Outcome outcome;
        std::optional<nlohmann::ordered_json> value;  // when read
    };
    // readFile, telling why there is no value.
    static FileContents readFileContents(const std::filesystem::path& path);

    // Parses XML or binary property-list bytes; none (logged) when they are refused.
    static std::optional<nlohmann::ordered_json> parse(std::string_view bytes);

    // The XML form of a value. None when the value holds something a property list cannot
    // (null).
    static std::optional<std::string> toXml(const nlohmann::ordered_json& value);

    // Writes the XML form through a temporary file in the same folder and a rename, so readers
    // see the old file or the new one, never a part of either. False when nothing was written.
    static bool writeFileAtomically(const std::filesystem::path& path, const nlohmann::ordered_json& value);
};

}  // namespace platform::foundation
