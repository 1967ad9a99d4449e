#include "platform/foundation/XmlPropertyListReader.h"

#include <locale.h>

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/foundation/Utf8.h"

namespace platform::foundation {

namespace {

using Json = nlohmann::ordered_json;

struct ExpatParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ExpatParser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ExpatParserDeleter>;

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view withoutXmlSpace(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The writer puts a text's bytes between the tags as they are, control characters and bytes
// that are not UTF-8 included, which no XML parser takes. Before parsing, each such byte, and
// each byte of a raw character in U+F700..U+F7FF, becomes the character U+F700 + byte; raw text
// turns them back. A character reference is no raw text: it reads as the character it names.
constexpr char32_t byteStandIns = 0xF700;

bool isStandIn(char32_t code) { return code >= byteStandIns && code <= byteStandIns + 0xFF; }

// The length of the character at `at` when XML takes it as it is and it is no stand-in, else 0.
std::size_t plainCharacterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    const auto character = Utf8::characterAt(text, at);
    if (!character) return 0;
    const bool notACharacter = character->code == 0xFFFE || character->code == 0xFFFF;
    return notACharacter || isStandIn(character->code) ? 0 : character->length;
}

// None when every byte is fine as it is, the usual case.
std::optional<std::string> withStandIns(std::string_view xml) {
    std::size_t at = 0;
    while (at < xml.size()) {
        const auto length = plainCharacterLength(xml, at);
        if (length == 0) break;
        at += length;
    }
    if (at == xml.size()) return std::nullopt;
    std::string mapped(xml.substr(0, at));
    mapped.reserve(xml.size() + xml.size() / 8);
    while (at < xml.size()) {
        const auto length = plainCharacterLength(xml, at);
        if (length == 0) {
            Utf8::append(mapped, byteStandIns + static_cast<unsigned char>(xml[at++]));
        } else {
            mapped.append(xml.substr(at, length));
            at += length;
        }
    }
    return mapped;
}

// Appends raw text with its stand-ins turned back into the bytes they stand for.
void appendRaw(std::string& to, std::string_view text) {
    constexpr char standInLead = static_cast<char>(0xE0 | (byteStandIns >> 12));
    if (text.find(standInLead) == std::string_view::npos) {
        to.append(text);
        return;
    }
    for (std::size_t at = 0; at < text.size();) {
        const auto character = Utf8::characterAt(text, at);
        if (character && isStandIn(character->code)) {
            to += static_cast<char>(character->code - byteStandIns);
            at += character->length;
        } else {
            to += text[at++];
        }
    }
}

// Decimal or 0x-prefixed hexadecimal, with a sign. Like binary lists, 64 bits: a value above
// 2^63 keeps its bits as a negative number.
std::optional<Json> integerFromText(std::string_view text) {
    text = withoutXmlSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto mostNegative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (negative && magnitude > mostNegative) return std::nullopt;
    return Json(static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude));
}

// As C reads it, whatever the process's locale: "1.5", "1e-320", "inf", "nan".
std::optional<Json> realFromText(std::string_view text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(withoutXmlSpace(text));
    if (copy.empty() || cLocale == nullptr) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return Json(value);
}

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction, then "Z"; given back in the form that binary
// dates take: the fraction in microseconds, and only when there is one.
std::optional<Json> dateFromText(std::string_view text) {
    text = withoutXmlSpace(text);
    const auto number = [&](std::size_t at, std::size_t digits) -> int {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + digits, value);
        return error == std::errc() && end == text.data() + at + digits && text[at] != '+' && text[at] != '-' ? value : -1;
    };
    constexpr std::size_t wholeSecondsLength = 19;  // 2001-01-01T00:00:00
    if (text.size() < wholeSecondsLength + 1 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (year < 0 || month < 0 || day < 0 || !date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return std::nullopt;
    }
    std::size_t at = wholeSecondsLength;
    int micros = 0;
    if (text[at] == '.') {
        const std::size_t first = ++at;
        for (int scale = 100'000; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
            micros += (text[at] - '0') * scale;
        }
        if (at == first) return std::nullopt;
    }
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    char iso[40];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    std::string result(iso);
    if (micros != 0) {
        std::snprintf(iso, sizeof iso, ".%06d", micros);
        result += iso;
    }
    return Json(result + "Z");
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64, white space anywhere, padding optional; the bytes as an array of numbers.
std::optional<Json> dataFromText(std::string_view text) {
    Json bytes = Json::array();
    std::uint32_t bits = 0;
    int bitCount = 0;
    bool padded = false;
    for (const char c : text) {
        if (isXmlSpace(c)) continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0 || padded) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
            bits &= (1u << bitCount) - 1;
        }
    }
    return bytes;
}

// Builds the value from Expat's events, on the thread that reads.
class PropertyListBuilder {
public:
    PropertyListBuilder(XML_Parser parser, std::string_view document) : parser_(parser), document_(document) {}

    void startElement(std::string_view name) {
        if (!problem_.empty()) return;
        const auto kind = kindOf(name);
        if (!kind) return refuse("an unknown element <" + std::string(name) + ">");
        if (!open_.empty() && holdsText(open_.back().kind)) return refuse("an element inside a value");
        if (*kind == Kind::Plist) {
            if (!open_.empty()) return refuse("a <plist> inside a value");
            open_.push_back({Kind::Plist, {}, {}});
            return;
        }
        if (open_.empty() || open_.back().kind == Kind::Plist) {
            if (value_) return refuse("more than one value");
        } else if (open_.back().kind == Kind::Dict) {
            const bool keyExpected = !open_.back().key.has_value();
            if (keyExpected && *kind != Kind::Key) return refuse("a dictionary value without a key");
            if (!keyExpected && *kind == Kind::Key) return refuse("a dictionary key without a value");
        }
        if (*kind == Kind::Dict || *kind == Kind::Array) {
            if (++depth_ > XmlPropertyListReader::kMaxDepth) {
                return refuse("nested deeper than " + std::to_string(XmlPropertyListReader::kMaxDepth) + " levels");
            }
            open_.push_back({*kind, *kind == Kind::Dict ? Json::object() : Json::array(), {}});
            return;
        }
        open_.push_back({*kind, {}, {}});
        text_.clear();
    }

    void endElement() {
        if (!problem_.empty()) return;
        Open closed = std::move(open_.back());
        open_.pop_back();
        switch (closed.kind) {
        case Kind::Plist:
            if (!value_) refuse("no value");
            return;
        case Kind::Dict:
            if (closed.key) return refuse("a dictionary key without a value");
            --depth_;
            return place(std::move(closed.value));
        case Kind::Array:
            --depth_;
            return place(std::move(closed.value));
        case Kind::Key:
            if (!open_.empty() && open_.back().kind == Kind::Dict) {
                open_.back().key = std::move(text_);
                return;
            }
            return place(Json(std::move(text_)));  // a key outside a dictionary reads as text
        case Kind::String:
            return place(Json(std::move(text_)));
        case Kind::True:
        case Kind::False:
            if (!withoutXmlSpace(text_).empty()) return refuse("text inside <true/> or <false/>");
            return place(Json(closed.kind == Kind::True));
        case Kind::Integer:
            return placeConverted(integerFromText(text_), "integer");
        case Kind::Real:
            return placeConverted(realFromText(text_), "real");
        case Kind::Date:
            return placeConverted(dateFromText(text_), "date");
        case Kind::Data:
            return placeConverted(dataFromText(text_), "data");
        }
    }

    // `text` as Expat gives it; `source` the bytes of the document it was read from.
    void characters(std::string_view text, std::string_view source) {
        if (!problem_.empty()) return;
        if (!open_.empty() && holdsText(open_.back().kind)) {
            if (text == source) {
                appendRaw(text_, text);
            } else if (text == "\n" && (source == "\r" || source == "\r\n")) {
                text_.append(source);  // a line end as written, not folded into LF
            } else {
                text_.append(text);  // a reference: the character it names
            }
        } else if (!withoutXmlSpace(text).empty()) {
            refuse("text outside a value");
        }
    }

    // The bytes of the document that the current event was read from.
    std::string_view sourceOfEvent() const {
        const XML_Index at = XML_GetCurrentByteIndex(parser_);
        const int count = XML_GetCurrentByteCount(parser_);
        if (at < 0 || count <= 0 || static_cast<std::size_t>(at) > document_.size()) return {};
        return document_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
    }

    void refuse(std::string problem) {
        if (!problem_.empty()) return;
        problem_ = std::move(problem);
        XML_StopParser(parser_, XML_FALSE);
    }

    const std::string& problem() const { return problem_; }
    std::optional<Json>& value() { return value_; }

private:
    enum class Kind { Plist, Dict, Array, Key, String, Integer, Real, Date, Data, True, False };

    struct Open {
        Kind kind;
        Json value;                      // a dictionary's or an array's items so far
        std::optional<std::string> key;  // a dictionary's key still waiting for its value
    };

    static std::optional<Kind> kindOf(std::string_view name) {
        static constexpr std::pair<std::string_view, Kind> kinds[] = {
            {"plist", Kind::Plist}, {"dict", Kind::Dict},       {"array", Kind::Array}, {"key", Kind::Key},
            {"string", Kind::String}, {"integer", Kind::Integer}, {"real", Kind::Real},   {"date", Kind::Date},
            {"data", Kind::Data},   {"true", Kind::True},       {"false", Kind::False},
        };
        for (const auto& [kindName, kind] : kinds) {
            if (kindName == name) return kind;
        }
        return std::nullopt;
    }

    static bool holdsText(Kind kind) { return kind != Kind::Plist && kind != Kind::Dict && kind != Kind::Array; }

    void placeConverted(std::optional<Json> converted, const char* kind) {
        if (!converted) return refuse(std::string("an unreadable <") + kind + ">");
        place(std::move(*converted));
    }

    void place(Json value) {
        if (open_.empty() || open_.back().kind == Kind::Plist) {
            value_ = std::move(value);
        } else if (open_.back().kind == Kind::Array) {
            open_.back().value.push_back(std::move(value));
        } else {
            auto& dict = open_.back();
            dict.value[*dict.key] = std::move(value);
            dict.key.reset();
        }
    }

    XML_Parser parser_;
    std::string_view document_;  // all of it, as Expat reads it
    std::vector<Open> open_;  // every element open at this point
    std::string text_;        // of the open key, string, number, date or data
    int depth_ = 0;           // dictionaries and arrays open
    std::optional<Json> value_;
    std::string problem_;
};

PropertyListBuilder& builderOf(void* userData) { return *static_cast<PropertyListBuilder*>(userData); }

void XMLCALL onStartElement(void* userData, const XML_Char* name, const XML_Char**) {
    builderOf(userData).startElement(name);
}

void XMLCALL onEndElement(void* userData, const XML_Char*) { builderOf(userData).endElement(); }

void XMLCALL onCharacters(void* userData, const XML_Char* text, int length) {
    auto& builder = builderOf(userData);
    builder.characters(std::string_view(text, static_cast<std::size_t>(length)), builder.sourceOfEvent());
}

// Entities are no part of property lists; declaring them is how a small file expands into a huge one.
void XMLCALL onEntityDeclaration(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    builderOf(userData).refuse("an entity declaration");
}

void XMLCALL onSkippedEntity(void* userData, const XML_Char* name, int) {
    builderOf(userData).refuse(std::string("an entity that cannot be expanded: ") + name);
}

}  // namespace

XmlPropertyListReader::Result XmlPropertyListReader::read(std::string_view xml) {
    const auto mapped = withStandIns(xml);
    if (mapped) xml = *mapped;
    // UTF-8 whatever the declaration says, as the writer writes it.
    const ExpatParser parser(XML_ParserCreate("UTF-8"));
    if (!parser) return {std::nullopt, "out of memory"};
    PropertyListBuilder builder(parser.get(), xml);
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), onStartElement, onEndElement);
    XML_SetCharacterDataHandler(parser.get(), onCharacters);
    XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
    XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);

    // Expat takes an int length: large input goes in pieces.
    constexpr std::size_t pieceSize = std::size_t{1} << 24;
    for (bool last = false; !last;) {
        const auto piece = xml.substr(0, pieceSize);
        last = piece.size() == xml.size();
        if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            if (!builder.problem().empty()) return {std::nullopt, builder.problem()};
            return {std::nullopt, "not well-formed XML (line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                                      ": " + XML_ErrorString(XML_GetErrorCode(parser.get())) + ")"};
        }
        xml.remove_prefix(piece.size());
    }
    if (!builder.problem().empty()) return {std::nullopt, builder.problem()};
    if (!builder.value()) return {std::nullopt, "no value"};
    return {std::move(builder.value()), {}};
}

}  // namespace platform::foundation
