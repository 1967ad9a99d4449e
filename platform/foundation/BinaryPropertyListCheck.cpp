/*
 * Decides whether a binary property list may reach libplist by reading only its trailer, offset
 * table, object markers and key texts, never building values. BinaryObjects gives bounds-checked
 * access to that table, and binaryProblem walks the references from the root on an explicit stack.
 * The walk gives each object a depth, a value count and a byte count that include every copy a
 * shared object would become. The first limit passed, cycle, bad key or out-of-range number ends
 * the walk with a message, which problemWith returns.
 */
#include "platform/foundation/BinaryPropertyListCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace platform::foundation {

namespace {

using Problem = std::optional<std::string>;

// Formatted once at static initialization; the other messages are built only when they are
// returned.
const std::string tooDeep = "nested deeper than " + std::to_string(BinaryPropertyListCheck::kMaxDepth) + " levels";

// The object table of a binary list ("bplist00", objects, offset table, 32-byte trailer).
class BinaryObjects {
public:
    explicit BinaryObjects(std::string_view bytes) : bytes_(bytes) {}

    // Reads the trailer and checks that it describes an offset table between the 8-byte header and
    // the trailer, with widths of 1 to 8 bytes and a root inside the table; every later read
    // relies on these numbers.
    Problem open() {
        constexpr std::size_t header = 8;
        constexpr std::size_t trailer = 32;
        if (bytes_.size() < header + trailer) return damaged();
        const auto trailerStart = bytes_.size() - trailer;
        offsetSize_ = byteAt(trailerStart + 6);
        refSize_ = byteAt(trailerStart + 7);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return damaged();
        const auto count = bigEndian(trailerStart + 8, 8);
        const auto root = bigEndian(trailerStart + 16, 8);
        const auto table = bigEndian(trailerStart + 24, 8);
        if (!count || !root || !table || *table < header || *table > trailerStart) return damaged();
        // The count is compared by division, so a huge declared count cannot overflow count *
        // offsetSize; e.g. trailerStart 68, table 60 and offsetSize 2 allow at most 4 objects.
        if (*count == 0 || *count > (trailerStart - *table) / offsetSize_ || *root >= *count) return damaged();
        objectCount_ = static_cast<std::size_t>(*count);
        root_ = static_cast<std::size_t>(*root);
        table_ = static_cast<std::size_t>(*table);
        // Objects end where the offset table begins, so no object, length or reference is ever
        // read from the table or the trailer.
        objectsEnd_ = table_;
        return std::nullopt;
    }

    std::size_t objectCount() const { return objectCount_; }
    std::size_t root() const { return root_; }

    // The references an object holds: a dictionary's keys then its values, an array's items.
    struct References {
        std::size_t start = 0;  // byte position of the first reference
        std::size_t count = 0;
        std::size_t keys = 0;   // how many of the first ones are dictionary keys
    };

    // Markers 0xA and 0xC list items, and 0xD holds count keys followed by count values, hence
    // twice the references. Any other marker yields an empty set, and a bad offset or length
    // yields none. The division keeps every reference before objectsEnd_ without multiplying a
    // count that may be huge.
    std::optional<References> referencesOf(std::size_t index) const {
        const auto at = objectAt(index);
        if (!at) return std::nullopt;
        const auto kind = byteAt(*at) >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return References{};
        const auto length = lengthAt(*at);
        if (!length) return std::nullopt;
        const std::uint64_t perItem = kind == 0xD ? 2 : 1;
        if (length->count > (objectsEnd_ - length->start) / refSize_ / perItem) return std::nullopt;
        return References{length->start, static_cast<std::size_t>(length->count * perItem),
                          kind == 0xD ? static_cast<std::size_t>(length->count) : 0};
    }

    // The object that the i-th reference names.
    std::optional<std::size_t> referenced(const References& references, std::size_t i) const {
        // refSize_ is at most 8, and referencesOf kept every reference before objectsEnd_, so this
        // read stays in bounds for any i below count.
        const auto index = bigEndian(references.start + i * refSize_, refSize_);
        if (!index || *index >= objectCount_) return std::nullopt;
        return static_cast<std::size_t>(*index);
    }

    // What an object on its own becomes once read, as its marker declares it: one value, and
    // one more for each byte of data, which reads as an array of numbers; the bytes of its
    // text or data.
    struct Weight {
        std::uint64_t values = 1;
        std::uint64_t payload = 0;
    };
    // Only markers 0x4, 0x5 and 0x6 carry a payload; the declared length is multiplied with
    // saturation, so a count near 2^64 gives the maximum rather than wrapping. Example: 0x6 with
    // length 5 weighs 1 value and 10 bytes; 0x4 with length 5 weighs 6 values and 5 bytes.
    Weight weightOf(std::size_t index) const {
        const auto at = objectAt(index);
        if (!at) return {};
        const auto kind = byteAt(*at) >> 4;
        if (kind != 0x4 && kind != 0x5 && kind != 0x6) return {};
        const auto length = lengthAt(*at);
        if (!length) return {};
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        const auto payload = std::min(length->count, std::numeric_limits<std::uint64_t>::max() / unit) * unit;
        const auto values = kind == 0x4 ? std::min(length->count, std::numeric_limits<std::uint64_t>::max() - 1) + 1 : 1;
        return {values, payload};
    }

    // libplist takes ASCII and UTF-16 strings as keys, and aborts when a key holds a NUL.
    Problem keyProblem(std::size_t index) const {
        const auto at = objectAt(index);
        if (!at) return damaged();
        const auto kind = byteAt(*at) >> 4;
        const auto length = lengthAt(*at);
        if ((kind != 0x5 && kind != 0x6) || !length) return "a dictionary key that is not a text";
        const std::uint64_t unit = kind == 0x5 ? 1 : 2;
        if (length->count > (objectsEnd_ - length->start) / unit) return damaged();
        const auto text = bytes_.substr(length->start, static_cast<std::size_t>(length->count * unit));
        for (std::size_t i = 0; i < text.size(); i += unit) {
            if (text[i] == '\0' && (unit == 1 || text[i + 1] == '\0')) return "a dictionary key holding a NUL character";
        }
        return std::nullopt;
    }

    static Problem damaged() { return "a damaged binary property list"; }

private:
    struct Length {
        std::uint64_t count;
        std::size_t start;
    };

    std::uint8_t byteAt(std::size_t position) const { return static_cast<std::uint8_t>(bytes_[position]); }

    // The check is written so that position + size cannot overflow; every caller passes a size of
    // at most 8, so no bits are shifted out.
    std::optional<std::uint64_t> bigEndian(std::size_t position, std::size_t size) const {
        if (position > bytes_.size() || size > bytes_.size() - position) return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | byteAt(position + i);
        return value;
    }

    // A valid offset points past the 8-byte header and before the offset table.
    std::optional<std::size_t> objectAt(std::size_t index) const {
        const auto offset = bigEndian(table_ + index * offsetSize_, offsetSize_);
        if (!offset || *offset < 8 || *offset >= objectsEnd_) return std::nullopt;
        return static_cast<std::size_t>(*offset);
    }

    // A count in the marker's low four bits, or in an integer object after it when they are 0xF.
    std::optional<Length> lengthAt(std::size_t at) const {
        // Example: marker 0x5F, then 0x11 and bytes 01 00, declares 256 items starting four bytes
        // after the marker. The integer marker's low nibble is the power of two of its width, and
        // widths above 8 are refused. The dereference cannot fail because at + 2 + size was
        // checked against objectsEnd_.
        const std::uint64_t small = byteAt(at) & 0x0Fu;
        if (small != 0x0F) return Length{small, at + 1};
        if (at + 1 >= objectsEnd_ || byteAt(at + 1) >> 4 != 0x1) return std::nullopt;
        const std::size_t size = std::size_t{1} << (byteAt(at + 1) & 0x0F);
        if (size > 8 || at + 2 + size > objectsEnd_) return std::nullopt;
        return Length{*bigEndian(at + 2, size), at + 2 + size};
    }

    // A view: the caller's buffer must outlive these objects.
    std::string_view bytes_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::size_t objectCount_ = 0;
    std::size_t root_ = 0;
    std::size_t table_ = 0;
    std::size_t objectsEnd_ = 0;
};

// Walks the references from the root without recursion, measuring each object once: how deep,
// how many values and how many bytes of text and data it becomes once every shared object has
// been copied (libplist copies them, and so does the conversion to JSON).
Problem binaryProblem(std::string_view bytes) {
    BinaryObjects objects(bytes);
    if (auto problem = objects.open()) return problem;

    // Open objects are on the current path, so reaching one again is a cycle; Done objects have
    // final totals that are added once more at each further reference, as a copy would be.
    enum class State : std::uint8_t { Unseen, Open, Done };
    std::vector<State> state(objects.objectCount(), State::Unseen);
    std::vector<std::uint32_t> depth(objects.objectCount(), 0);  // levels, the object's own included
    // Each total is held at most one above its limit, so adding two of them cannot overflow uint64
    // however often a shared object is counted.
    std::vector<std::uint64_t> nodes(objects.objectCount(), 0);
    std::vector<std::uint64_t> payload(objects.objectCount(), 0);
    constexpr auto maxPayload = BinaryPropertyListCheck::kMaxPayloadBytes;
    const auto tooLarge = [] {
        return "more than " + std::to_string(maxPayload) + " bytes of text and data";
    };
    const auto tooMany = [] { return "more than " + std::to_string(BinaryPropertyListCheck::kMaxNodes) + " values"; };

    // next is the position of the reference to read next within references.
    struct Frame {
        std::size_t index;
        BinaryObjects::References references;
        std::size_t next = 0;
    };
    std::vector<Frame> path;
    // Refuses a new level once the path holds kMaxDepth frames, so the stack never grows past
    // that; the object's own weight is checked before any of its children is visited.
    const auto enter = [&](std::size_t index) -> Problem {
        if (path.size() >= static_cast<std::size_t>(BinaryPropertyListCheck::kMaxDepth)) return tooDeep;
        const auto references = objects.referencesOf(index);
        if (!references) return BinaryObjects::damaged();
        state[index] = State::Open;
        depth[index] = 1;
        const auto weight = objects.weightOf(index);
        nodes[index] = std::min<std::uint64_t>(weight.values, BinaryPropertyListCheck::kMaxNodes + 1);
        if (nodes[index] > BinaryPropertyListCheck::kMaxNodes) return tooMany();
        payload[index] = std::min<std::uint64_t>(weight.payload, maxPayload + 1);
        if (payload[index] > maxPayload) return tooLarge();
        path.push_back({index, *references});
        return std::nullopt;
    };
    if (auto problem = enter(objects.root())) return problem;

    // A Done child reached through a second reference may be deep while the current path is short,
    // so its depth is added to the path length: 3 frames plus a child 510 levels deep gives 513,
    // over 512.
    const auto addChild = [&](std::size_t parent, std::size_t child) -> Problem {
        depth[parent] = std::max(depth[parent], depth[child] + 1);
        nodes[parent] = std::min<std::uint64_t>(nodes[parent] + nodes[child], BinaryPropertyListCheck::kMaxNodes + 1);
        if (nodes[parent] > BinaryPropertyListCheck::kMaxNodes) return tooMany();
        payload[parent] = std::min<std::uint64_t>(payload[parent] + payload[child], maxPayload + 1);
        if (payload[parent] > maxPayload) return tooLarge();
        if (path.size() + depth[child] > static_cast<std::size_t>(BinaryPropertyListCheck::kMaxDepth)) return tooDeep;
        return std::nullopt;
    };
    while (!path.empty()) {
        Frame& frame = path.back();
        // Every reference of the top object has been walked: it becomes Done and its totals go to
        // the object below it; the root has no parent, so popping it ends the walk.
        if (frame.next == frame.references.count) {
            const auto finished = frame.index;
            state[finished] = State::Done;
            path.pop_back();
            if (path.empty()) break;
            if (auto problem = addChild(path.back().index, finished)) return problem;
            continue;
        }
        const auto position = frame.next++;
        const auto child = objects.referenced(frame.references, position);
        if (!child) return BinaryObjects::damaged();
        // The first keys references of a dictionary are its keys; each is checked as text without
        // a NUL before its state decides how it is counted.
        if (position < frame.references.keys) {
            if (auto problem = objects.keyProblem(*child)) return problem;
        }
        switch (state[*child]) {
            case State::Open:
                return "a binary property list that contains itself";
            case State::Done:
                if (auto problem = addChild(frame.index, *child)) return problem;
                break;
            case State::Unseen:
                if (auto problem = enter(*child)) return problem;
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> BinaryPropertyListCheck::problemWith(std::string_view bytes) { return binaryProblem(bytes); }

}  // namespace platform::foundation
