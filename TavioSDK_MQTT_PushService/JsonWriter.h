#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Writes the push protocol's payloads. The push server parses this text, so its form is fixed:
// compact, members in insertion order, only the mandatory escapes (control characters, quotation
// mark, reverse solidus), raw UTF-8 for everything else including "/", integers in plain decimal
// and floating numbers with 17 significant digits ("%.17g").
class JsonWriter {
public:
    static constexpr int kMaxDepth = 32;

    // The JSON text of value, or none when any part of it cannot be written: a binary or
    // discarded value, a string that is not valid UTF-8, a non-finite number, or objects and
    // arrays nested more than kMaxDepth levels deep.
    static std::optional<std::string> write(const nlohmann::ordered_json& value);

    // Appends text as a JSON string in the form above. The caller has checked that it is UTF-8.
    static void appendQuoted(std::string& out, std::string_view text);
};
