/*
 * Converts property lists to and from nlohmann ordered JSON. Reading goes readWholeFile, then
 * parseBytes, which sends "bplist00" bytes through the binary check and libplist and then toJson,
 * and everything else to XmlPropertyListReader; a refusal carries a reason that parse and
 * readFileContents log. Writing goes fromJson, then libplist's XML serialiser, then
 * AtomicFileWriter. libplist nodes, iterators and buffers are held by unique_ptrs with matching
 * deleters, so every early return or throw frees them.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/BinaryPropertyListCheck.h"
#include "platform/foundation/XmlPropertyListReader.h"

namespace platform::foundation {

namespace {

using Json = nlohmann::ordered_json;

// Frees a whole libplist tree from its root, so only roots and not-yet-attached children may be
// held in a Node.
struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct MallocDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, MallocDeleter>;

struct XmlDeleter {
    void operator()(char* xml) const { plist_to_xml_free(xml); }
};

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr std::int64_t referenceDateOffset = 978307200;

// A damaged date may carry any pair of values: carry whole seconds out of the microseconds and
// keep the fraction non-negative, in 64 bits, so that nothing overflows.
std::string isoDate(std::int32_t seconds, std::int32_t micros) {
    constexpr std::int64_t perSecond = 1'000'000;
    std::int64_t wholeSeconds = static_cast<std::int64_t>(seconds) + micros / perSecond;
    std::int64_t fraction = micros % perSecond;
    // Worked case: seconds 0, micros -1 gives wholeSeconds 0 and fraction -1, corrected to 999999
    // and -1, so the text is 2000-12-31T23:59:59.999999Z; micros 2500000 adds 2 seconds and leaves
    // ".500000".
    if (fraction < 0) {
        fraction += perSecond;
        --wholeSeconds;
    }
    const auto unixSeconds = static_cast<std::time_t>(wholeSeconds + referenceDateOffset);
    std::tm utc{};
    gmtime_r(&unixSeconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string result(text);
    // Whole seconds get no fraction; otherwise it always has six digits, trailing zeros included.
    if (fraction != 0) {
        char digits[12];
        std::snprintf(digits, sizeof digits, ".%06d", static_cast<int>(fraction));
        result += digits;
    }
    return result + "Z";
}

// Refused while walking a parsed tree.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Json toJson(plist_t node, int depth);

// Dictionary keys whose text holds a NUL make libplist abort; the binary check refuses them
// before parsing, so here every key reads whole.
Json dictToJson(plist_t node, int depth) {
    Json object = Json::object();
    plist_dict_iter rawIter = nullptr;
    plist_dict_new_iter(node, &rawIter);
    const MallocPtr<void> iter(rawIter);
    for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(node, rawIter, nullptr, &value);
        // A null value marks the end of the dictionary.
        if (value == nullptr) break;
        char* rawKey = nullptr;
        plist_get_key_val(plist_dict_item_get_key(value), &rawKey);
        const MallocPtr<char> key(rawKey);
        if (!key) throw Malformed("a dictionary entry without a key");
        // A repeated key replaces the earlier value, which keeps the position where the key first
        // appeared.
        object[key.get()] = toJson(value, depth + 1);
    }
    return object;
}

// Walks the items in turn: indexing a parsed array walks it from the start each time.
Json arrayToJson(plist_t node, int depth) {
    Json array = Json::array();
    // Reserving from the known size avoids regrowing the vector for large arrays.
    array.get_ref<Json::array_t&>().reserve(plist_array_get_size(node));
    plist_array_iter rawIter = nullptr;
    plist_array_new_iter(node, &rawIter);
    const MallocPtr<void> iter(rawIter);
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, rawIter, &item);
        if (item == nullptr) break;
        array.push_back(toJson(item, depth + 1));
    }
    return array;
}

Json toJson(plist_t node, int depth) {
    // The root is depth 1 and each nested value adds one, so recursion stops once the check's
    // maximum is passed, even if the tree is deeper than the check allowed.
    if (depth > BinaryPropertyListCheck::kMaxDepth) throw Malformed("nested too deep");
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        return dictToJson(node, depth);
    case PLIST_ARRAY:
        return arrayToJson(node, depth);
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // The explicit length keeps any bytes up to that length, NULs included; a missing text
        // becomes an empty string.
        return text ? Json(std::string(text, length)) : Json("");
    }
    case PLIST_BOOLEAN:
        return Json(plist_bool_val_is_true(node) != 0);
    case PLIST_UINT:
    case PLIST_UID: {
        std::uint64_t value = 0;
        if (plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &value);
        else plist_get_uid_val(node, &value);
        // libplist keeps every integer as 64 unsigned bits; negative numbers come back as their
        // two's complement, which is far likelier in our files than values above 2^63.
        return Json(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return Json(value);
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0;
        std::int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        return Json(isoDate(seconds, micros));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        Json array = Json::array();
        array.get_ref<Json::array_t&>().reserve(length);
        // Each byte becomes a number from 0 to 255, read as unsigned so bytes above 127 do not
        // turn negative.
        for (std::uint64_t i = 0; i < length; ++i) array.push_back(static_cast<std::uint8_t>(bytes[i]));
        return array;
    }
    default:
        // Thrown like the other refusals and caught in parseBinary, so an unexpected node kind
        // refuses the bytes instead of escaping as an error.
        throw Malformed("a value of an unknown kind");
    }
}

// Builds a libplist tree from JSON, or nullptr when any value anywhere has no property-list form;
// partly built containers are then freed by their Node. A child is released only once it has been
// attached to its parent.
Node fromJson(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        Node dict(plist_new_dict());
        for (const auto& [key, item] : value.items()) {
            Node child = fromJson(item);
            if (!child) return nullptr;
            plist_dict_set_item(dict.get(), key.c_str(), child.release());
        }
        return dict;
    }
    case Json::value_t::array: {
        Node array(plist_new_array());
        for (const auto& item : value) {
            Node child = fromJson(item);
            if (!child) return nullptr;
            plist_array_append_item(array.get(), child.release());
        }
        return array;
    }
    case Json::value_t::string:
        return Node(plist_new_string(value.get_ref<const std::string&>().c_str()));
    case Json::value_t::boolean:
        return Node(plist_new_bool(value.get<bool>() ? 1 : 0));
    case Json::value_t::number_integer:
        // Stored as its 64-bit two's complement, the mirror of toJson's reading, so -1 is written
        // as 2^64-1 and reads back as -1.
        return Node(plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>())));
    case Json::value_t::number_unsigned:
        return Node(plist_new_uint(value.get<std::uint64_t>()));
    case Json::value_t::number_float:
        return Node(plist_new_real(value.get<double>()));
    default:
        return nullptr;  // null and binary values have no property-list form
    }
}

}  // namespace

namespace {

// The value, or why the bytes are refused.
struct Parsed {
    // Exactly one is meaningful: value when the bytes were accepted, otherwise problem says why.
    std::optional<Json> value;
    std::string problem;
};

// libplist reads binary lists once the check has let them through; XML never reaches it: its
// parser recurses once per level and reads markup inside comments.
Parsed parseBinary(std::string_view bytes) {
    // plist_from_bin takes a 32-bit length, so larger input is refused before it would be
    // truncated.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return {std::nullopt, "too large"};
    if (auto problem = BinaryPropertyListCheck::problemWith(bytes)) return {std::nullopt, std::move(*problem)};
    plist_t raw = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    const Node root(raw);
    // libplist leaves the root null when it cannot parse bytes that passed the check.
    if (!root) return {std::nullopt, "not a property list"};
    try {
        return {toJson(root.get(), 1), {}};
    } catch (const Malformed& malformed) {
        return {std::nullopt, malformed.what()};
    }
}

Parsed parseBytes(std::string_view bytes) {
    // Empty input is refused outright; input starting with the binary magic goes to the binary
    // reader, and anything else, plain text included, goes to the XML reader, which reports its
    // own problem.
    if (bytes.empty()) return {std::nullopt, "empty"};
    constexpr std::string_view binaryMagic = "bplist00";
    if (bytes.starts_with(binaryMagic)) return parseBinary(bytes);
    auto xml = XmlPropertyListReader::read(bytes);
    return {std::move(xml.value), std::move(xml.problem)};
}

// The whole file; errno's word when it cannot be read, none for a file that is not there.
struct FileBytes {
    std::string bytes;
    int error = 0;
};

FileBytes readWholeFile(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor out of programs started by other threads while the file is
    // open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {{}, errno};
    FileBytes file;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than taken as an error.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // A later failure keeps the bytes already read, but the error makes the caller drop
            // them; a folder opens fine and fails here, which makes it Unreadable.
            file.error = errno;
            break;
        }
        if (got == 0) break;
        file.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return file;
}

}  // namespace

std::optional<Json> PropertyList::parse(std::string_view bytes) {
    auto parsed = parseBytes(bytes);
    // Logged here so that callers of parse only test for a value.
    if (!parsed.value) ConsoleLog::write("property list: refused: " + parsed.problem);
    return std::move(parsed.value);
}

PropertyList::FileContents PropertyList::readFileContents(const std::filesystem::path& path) {
    const auto file = readWholeFile(path);
    // A missing file is an expected case and is not logged; its outcome tells it apart from other
    // failures.
    if (file.error == ENOENT) return {FileContents::Outcome::Missing, std::nullopt};
    if (file.error != 0) {
        ConsoleLog::write("property list: cannot read " + path.string() + ": " + std::generic_category().message(file.error));
        return {FileContents::Outcome::Unreadable, std::nullopt};
    }
    auto parsed = parseBytes(file.bytes);
    if (!parsed.value) {
        ConsoleLog::write("property list: refused " + path.string() + ": " + parsed.problem);
        return {FileContents::Outcome::Refused, std::nullopt};
    }
    return {FileContents::Outcome::Read, std::move(parsed.value)};
}

// Drops the outcome, so missing, unreadable and refused files all give none.
std::optional<Json> PropertyList::readFile(const std::filesystem::path& path) { return readFileContents(path).value; }

std::optional<std::string> PropertyList::toXml(const Json& value) {
    const Node root = fromJson(value);
    if (!root) return std::nullopt;
    char* rawXml = nullptr;
    std::uint32_t length = 0;
    // The returned length is used, so the text does not depend on a terminator; the buffer is
    // freed by plist_to_xml_free through XmlDeleter.
    plist_to_xml(root.get(), &rawXml, &length);
    const std::unique_ptr<char, XmlDeleter> xml(rawXml);
    if (!xml) return std::nullopt;
    return std::string(xml.get(), length);
}

bool PropertyList::writeFileAtomically(const std::filesystem::path& path, const Json& value) {
    const auto xml = toXml(value);
    // False both when the value holds null or binary data and when the file write fails.
    if (!xml) return false;
    return AtomicFileWriter::write(path, *xml);
}

}  // namespace platform::foundation
