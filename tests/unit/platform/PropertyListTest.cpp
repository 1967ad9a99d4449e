/*
 * Tests the property list reader and writer end to end: XML and binary input read into ordered
 * JSON, atomic file writes, refusal of damaged or oversized input with one log line, and limits on
 * nesting, sharing and memory. Small helpers build binary lists byte by byte (binaryList lays out
 * the header, the objects, the offset table and the trailer) and XML nested to any depth, so each
 * limit can be hit exactly. peakGrowth measures resident memory through /proc to bound what a
 * parse costs, and gives nothing where the peak cannot be reset.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "platform/foundation/BinaryPropertyListCheck.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TempDir.h"

using platform::foundation::BinaryPropertyListCheck;
using platform::foundation::ConsoleLog;
using platform::foundation::PropertyList;
using Json = nlohmann::ordered_json;

namespace {

// Binary mode writes the bytes exactly, NULs included, with no newline translation.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Key order is checked through dump(), so ordered_json must keep zeta before alpha;
// 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so it shows that integers stay
// integers.
const Json mixedValue = Json::parse(R"({
  "zeta": "first key stays first",
  "alpha": [1, -7, 9007199254740993, 2.5, true, false, "文字"],
  "nested": {"empty": {}, "list": []}
})");

// Writes the low size bytes of value, most significant first: value 0x0102 with size 4 gives 00 00
// 01 02.
std::string bigEndian(std::uint64_t value, int size) {
    std::string bytes;
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// A binary property list of the given encoded objects, the first one the root; references
// are refSize bytes wide.
std::string binaryList(const std::vector<std::string>& objects, int refSize = 1) {
    // Each offset is a position from the start of the buffer, so the first object, right after the
    // eight-byte header, sits at 8.
    std::string bytes = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(bytes.size());
        bytes += object;
    }
    const auto table = bytes.size();
    for (const auto offset : offsets) bytes += bigEndian(offset, 8);
    // The trailer: six zero bytes, the width of each offset entry (8, matching the table just
    // written), the reference width, then the object count, the root index 0 and where the offset
    // table starts, each 8 bytes big-endian.
    return bytes + std::string(6, '\0') + '\x08' + static_cast<char>(refSize) + bigEndian(objects.size(), 8) +
           bigEndian(0, 8) + bigEndian(table, 8);
}

// Object i is an array holding object i + 1 (twice when shared), down to an empty array.
std::string nestedArrays(int depth, bool shared) {
    std::vector<std::string> objects;
    // Objects 0 to depth - 2 each refer to the next through a 4-byte reference and the last is
    // empty, so depth 3 gives two arrays and then one empty array.
    for (int i = 0; i + 1 < depth; ++i) {
        const auto next = bigEndian(static_cast<std::uint64_t>(i + 1), 4);
        // With shared, each level refers to the next one twice, so the fully copied value doubles
        // at every level: depth 61 gives 2^60 copies of the innermost array.
        objects.push_back(shared ? "\xA2" + next + next : "\xA1" + next);
    }
    objects.push_back("\xA0");
    return binaryList(objects, 4);
}

// Each opening tag may be followed by some markup, such as a comment holding a closing tag.
std::string xmlNestedArrays(int depth, std::string_view afterOpening = "") {
    // All openings are written before all closings, so depth 3 gives three array openings followed
    // by three closings inside the plist element.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) xml.append("<array>").append(afterOpening);
    for (int i = 0; i < depth; ++i) xml += "</array>";
    return xml + "</plist>";
}

// An array of count references to one string of the given size.
std::string sharedString(int count, std::size_t size) {
    // Object 0 is the array and object 1 the string, so every 4-byte reference holds 1; the count
    // and the size follow their markers as 4-byte big-endian lengths.
    std::string array = "\xAF\x12" + bigEndian(static_cast<std::uint64_t>(count), 4);
    for (int i = 0; i < count; ++i) array += bigEndian(1, 4);
    return binaryList({array, "\x5F\x12" + bigEndian(size, 4) + std::string(size, 's')}, 4);
}

std::string xmlList(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           std::string(body) + "</plist>";
}

// An array of count references to one data object of the given size; a lone data object
// when count is 0.
std::string sharedData(int count, std::size_t size) {
    const auto data = "\x4F\x12" + bigEndian(size, 4) + std::string(size, 'd');
    // With no references the data object is the root, so one data object can be weighed by itself.
    if (count == 0) return binaryList({data}, 4);
    std::string array = "\xAF\x12" + bigEndian(static_cast<std::uint64_t>(count), 4);
    for (int i = 0; i < count; ++i) array += bigEndian(1, 4);
    return binaryList({array, data}, 4);
}

// Finds the status line that starts with field and parses the number after it, in KiB; gives -1
// when no line has that field.
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return -1;
}

// How far the resident memory peaks above where it was while work runs; none where the peak
// cannot be reset.
template <typename Work>
std::optional<std::uint64_t> peakGrowth(Work&& work) {
    // Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current size, so the
    // peak read after work reflects only this work; where the write fails nothing is measured.
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) return std::nullopt;
    const long before = statusKiB("VmRSS:");
    work();
    const long peak = statusKiB("VmHWM:");
    if (before < 0 || peak < 0) return std::nullopt;
    // A peak below the starting size is clamped to zero before the KiB figure is turned into
    // bytes.
    return static_cast<std::uint64_t>(std::max(peak - before, 0L)) * 1024;
}

// AddressSanitizer pads every block and holds freed ones back, so the growth of a million small
// blocks says nothing about the plain allocator there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

std::string binaryDate(double secondsSince2001) {
    // The root maps the key when to a date; the double's bit pattern goes in as 8 big-endian
    // bytes, so any value, NaN and the infinities included, can be stored.
    return binaryList({"\xD1\x01\x02", "\x54when", "\x33" + bigEndian(std::bit_cast<std::uint64_t>(secondsSince2001), 8)});
}

}  // namespace

TEST(PropertyList, XmlRoundTripKeepsKindsOrderAndSignedIntegers) {
    tavio::test::TempDir dir;
    ASSERT_TRUE(PropertyList::writeFileAtomically(dir / "v.plist", mixedValue));
    const auto read = PropertyList::readFile(dir / "v.plist");
    ASSERT_TRUE(read);
    // Comparing dumps instead of values checks the key order as well as the content.
    EXPECT_EQ(read->dump(), mixedValue.dump());
    EXPECT_TRUE((*read)["alpha"][1].is_number_integer());

    // The writer puts these bytes into the XML as they are, which no XML parser takes.
    const Json bytes = {{"control \x01\x1b", "not UTF-8: \xff\xfe\xc3, \x7f\x0b, U+F701: \xef\x9c\x81"}};
    ASSERT_TRUE(PropertyList::writeFileAtomically(dir / "bytes.plist", bytes));
    EXPECT_EQ(PropertyList::readFile(dir / "bytes.plist"), bytes);
}

TEST(PropertyList, ReadsBinaryLists) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "TavioAPPName", plist_new_string("demo"));
    plist_dict_set_item(dict, "count", plist_new_uint(42));
    char* bytes = nullptr;
    uint32_t length = 0;
    // libplist allocates the output buffer, so it is copied into a string before plist_to_bin_free
    // releases it.
    plist_to_bin(dict, &bytes, &length);
    plist_free(dict);
    const std::string binary(bytes, length);
    plist_to_bin_free(bytes);

    tavio::test::TempDir dir;
    writeText(dir / "b.plist", binary);
    const auto read = PropertyList::readFile(dir / "b.plist");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (Json{{"TavioAPPName", "demo"}, {"count", 42}}));
}

TEST(PropertyList, DatesBecomeIsoTextAndDataBecomesBytes) {
    const auto read = PropertyList::parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>when</key><date>2001-01-02T00:00:01Z</date>
<key>blob</key><data>AAH/</data>
</dict></plist>)");
    ASSERT_TRUE(read);
    // A date becomes its ISO text and data becomes an array of byte values, here AAH/ giving 0, 1
    // and 255.
    EXPECT_EQ((*read)["when"], "2001-01-02T00:00:01Z");
    EXPECT_EQ((*read)["blob"], Json::array({0, 1, 255}));
}

TEST(PropertyList, UnreadableInputGivesNoneAndSaysWhy) {
    using Outcome = PropertyList::FileContents::Outcome;
    tavio::test::TempDir dir;
    writeText(dir / "junk.plist", "not a property list");
    writeText(dir / "empty.plist", "");
    std::filesystem::create_directory(dir / "folder.plist");
    const struct {
        const char* name;
        Outcome outcome;
        const char* logged;
    } cases[] = {
        {"missing.plist", Outcome::Missing, nullptr},
        {"folder.plist", Outcome::Unreadable, "property list: cannot read "},
        {"junk.plist", Outcome::Refused, "property list: refused "},
        {"empty.plist", Outcome::Refused, "property list: refused "},
    };
    // A fresh capture for each case means the log check sees only that case's lines; a missing
    // file must stay silent, unlike a directory, junk or an empty file.
    for (const auto& c : cases) {
        ConsoleLog::Capture log;
        const auto contents = PropertyList::readFileContents(dir / c.name);
        EXPECT_EQ(contents.outcome, c.outcome) << c.name;
        EXPECT_FALSE(contents.value) << c.name;
        EXPECT_FALSE(PropertyList::readFile(dir / c.name)) << c.name;
        if (c.logged == nullptr) {
            EXPECT_TRUE(log.lines().empty()) << c.name;
        } else {
            ASSERT_FALSE(log.lines().empty()) << c.name;
            // rfind at position 0 checks that the line starts with the expected prefix followed by
            // the full path.
            EXPECT_EQ(log.lines()[0].rfind(c.logged + (dir / c.name).string(), 0), 0u) << log.lines()[0];
        }
    }
}

TEST(PropertyList, ValueWithoutPlistFormLeavesTheOldFileAlone) {
    tavio::test::TempDir dir;
    ASSERT_TRUE(PropertyList::writeFileAtomically(dir / "v.plist", Json{{"kept", 1}}));
    // A null has no property list form, so the write fails, and the file must still hold the
    // previous value.
    EXPECT_FALSE(PropertyList::writeFileAtomically(dir / "v.plist", Json{{"bad", nullptr}}));
    EXPECT_EQ(*PropertyList::readFile(dir / "v.plist"), (Json{{"kept", 1}}));
    // No temporary files left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PropertyList, DamagedFilesAreRefusedAndLoggedWithoutAborting) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"ASCII key holding NUL", binaryList({"\xD1\x01\x02", "\x53" "a\0b"s, "\x10\x01"})},
        {"UTF-16 key holding NUL", binaryList({"\xD1\x01\x02", "\x63\0a\0\0\0b"s, "\x10\x01"})},
        {"binary nested 100000 deep", nestedArrays(100'000, false)},
        {"XML nested 200000 deep", xmlNestedArrays(200'000)},
        {"XML nested 200000 deep, a closing tag in a comment after each opening one",
         xmlNestedArrays(200'000, "<!-- </array> -->")},
        {"XML nested 200000 deep, a closing tag in a processing instruction after each opening one",
         xmlNestedArrays(200'000, "<?x </array>?>")},
        {"XML declaring entities", xmlList("<string>&a;</string>").insert(
             std::string_view("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size(),
             "<!DOCTYPE plist [<!ENTITY a \"&b;&b;&b;&b;\"><!ENTITY b \"bbbbbbbb\">]>")},
        {"binary sharing one array 2^60 times", nestedArrays(61, true)},
        {"binary array holding itself", binaryList({"\xA1\x00"})},
        {"binary offsets past the end", binaryList({"\xA1\x05"})},
    };
    tavio::test::TempDir dir;
    // Each case overwrites the same file, and exactly one log line is expected for it, so a reader
    // that logged once per nested level or per reference would fail here.
    for (const auto& c : cases) {
        const auto path = dir / "damaged.plist";
        writeText(path, c.bytes);
        ConsoleLog::Capture log;
        EXPECT_FALSE(PropertyList::readFile(path)) << c.what;
        EXPECT_EQ(log.lines().size(), 1u) << c.what;
        for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("property list: refused " + path.string(), 0), 0u) << line;
    }
}

TEST(PropertyList, NestingAndSharingReadUpToTheirLimitsAndNoFurther) {
    // 512 levels is the deepest accepted in either form and 513 is refused; a comment holding a
    // closing tag must not end an array early.
    const auto binary = PropertyList::parse(nestedArrays(512, false));
    const auto xml = PropertyList::parse(xmlNestedArrays(512, "<!-- </array> -->"));
    ASSERT_TRUE(binary);
    ASSERT_TRUE(xml);
    EXPECT_EQ(*binary, *xml);
    EXPECT_FALSE(PropertyList::parse(nestedArrays(513, false)));
    EXPECT_FALSE(PropertyList::parse(xmlNestedArrays(513, "<!-- </array> -->")));

    EXPECT_TRUE(PropertyList::parse(nestedArrays(16, true)));  // 2^16 values after copying shared ones
    // 32 MiB of text once the shared string is copied, and one MiB more.
    std::optional<Json> copied;
    // The memory check bounds what reading 32 copies costs at four times the payload cap, and the
    // 33-copy list below must be refused.
    const auto growth = peakGrowth([&] { copied = PropertyList::parse(sharedString(32, 1 << 20)); });
    ASSERT_TRUE(copied);
    if (growth) EXPECT_LE(*growth, 4 * BinaryPropertyListCheck::kMaxPayloadBytes);
    EXPECT_EQ(copied->size(), 32u);
    EXPECT_EQ((*copied)[31].get_ref<const std::string&>().size(), std::size_t{1} << 20);
    EXPECT_FALSE(PropertyList::parse(sharedString(33, 1 << 20)));

    // As many values as the cap allows, each a copy of one shared text: the most nodes once read.
    constexpr int mostReferences = BinaryPropertyListCheck::kMaxNodes - 1;
    std::optional<Json> texts;
    // The array takes one node, so kMaxNodes - 1 references fill the cap exactly and one more is
    // refused.
    const auto textsGrowth = peakGrowth([&] { texts = PropertyList::parse(sharedString(mostReferences, 32)); });
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->size(), std::size_t{mostReferences});
    // Checked only with the plain allocator and only where the peak could be reset.
    if (textsGrowth && kPlainAllocator) {
        EXPECT_LE(*textsGrowth, 4 * BinaryPropertyListCheck::kMaxPayloadBytes);
    }
    EXPECT_FALSE(PropertyList::parse(sharedString(mostReferences + 1, 32)));
}

// Comments, processing instructions, CDATA sections and references read as XML defines them.
TEST(PropertyList, XmlReadsAsXmlDefinesIt) {
    // In every kind, padding and hex are accepted in integers, 18446744073709551615 (2^64 - 1)
    // reads back as -1, a fraction of a second is given six digits, whitespace inside data is
    // skipped and a stray key becomes a string.
    const struct {
        const char* what;
        std::string xml;
        std::optional<Json> expected;
    } cases[] = {
        {"markup that is not elements",
         xmlList("<dict><!-- <key>hidden</key><string>x</string> --><key>a&amp;b</key>"
                 "<string><![CDATA[<array>]]>&#x4E2D;&lt;</string><?pi <dict>?></dict>"),
         Json{{"a&b", "<array>中<"}}},
        {"every kind",
         xmlList("<array><integer> -0x10 </integer><integer>18446744073709551615</integer><real>2.5e-1</real>"
                 "<true/><false/><date>2001-01-02T00:00:01.25Z</date><data> AAH/\n AA== </data><dict/><array/>"
                 "<key>loose</key></array>"),
         Json::array({-16, -1, 0.25, true, false, "2001-01-02T00:00:01.250000Z", Json::array({0, 1, 255, 0}),
                      Json::object(), Json::array(), "loose"})},
        {"a value without the plist element", "<string>bare</string>", Json("bare")},
        {"an entity it cannot expand", xmlList("<string>&unknown;</string>"), std::nullopt},
        {"an unknown element", xmlList("<dict><key>a</key><set/></dict>"), std::nullopt},
        {"a key without a value", xmlList("<dict><key>a</key></dict>"), std::nullopt},
        {"a value without a key", xmlList("<dict><string>a</string></dict>"), std::nullopt},
        {"text outside a value", xmlList("<array>loose</array>"), std::nullopt},
        {"markup inside a value", xmlList("<string><true/></string>"), std::nullopt},
        {"two values", xmlList("<true/><false/>"), std::nullopt},
        {"no value", xmlList(""), std::nullopt},
        {"an integer beyond 64 bits", xmlList("<integer>18446744073709551616</integer>"), std::nullopt},
        {"a date that is no date", xmlList("<date>2001-02-29T00:00:00Z</date>"), std::nullopt},
        {"data that is not base64", xmlList("<data>AA*=</data>"), std::nullopt},
        {"not well-formed", xmlList("<array>"), std::nullopt},
    };
    // The whole optional is compared, so a nullopt case passes only if parse refuses the input.
    for (const auto& c : cases) {
        const auto read = PropertyList::parse(c.xml);
        EXPECT_EQ(read, c.expected) << c.what;
    }
}

TEST(PropertyList, OutOfRangeDatesStillGiveIsoText) {
    // The fraction is optional in the pattern, so whole and fractional results both match.
    const std::regex isoDate(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?Z)");
    // Values beyond any calendar, the infinities, NaN, and values just past the signed 32-bit
    // range of seconds (2147483648 is 2^31) must still give text of this shape instead of failing.
    for (const double seconds : {1e300, -1e300, std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), 2147483648.0, -2147483649.5}) {
        const auto read = PropertyList::parse(binaryDate(seconds));
        ASSERT_TRUE(read) << seconds;
        EXPECT_TRUE(std::regex_match((*read)["when"].get<std::string>(), isoDate)) << (*read)["when"];
    }
    // 86401.25 seconds after 2001-01-01 is one day, one second and a quarter, so the result is
    // 2001-01-02T00:00:01.250000Z.
    EXPECT_EQ((*PropertyList::parse(binaryDate(86401.25)))["when"], "2001-01-02T00:00:01.250000Z");
}

// Written by the real writer (libplist puts these bytes in as they are) and read back by the real
// reader, twice over as across two starts, each string as a key and as a value.
TEST(PropertyList, StoredStringsReadBackExactly) {
    const std::string strings[] = {
        "al\rce\r\nx",
        "\rlone CR first",
        "lone CR last\r",
        "\r",
        "\r\n",
        "\n\r\r\n\n",
        "a\rb",
        "a\nb",
        "a\r\nb",  // keys that differ only by CR and LF stay apart
        "\xef\x9c\x92 U+F712 and U+F7E9 \xef\x9f\xa9, as characters",
        "U+FFFD \xef\xbf\xbd",
        "not UTF-8: \xff\xfe\xc3, controls \x01\x1b\x7f",
        "&#xD; &#xF712; &amp; as text",
        "",
    };
    // Each string is both key and value; the size check catches two strings collapsing into one
    // key.
    Json stored = Json::object();
    for (const auto& text : strings) stored[text] = text;
    ASSERT_EQ(stored.size(), std::size(strings));

    tavio::test::TempDir dir;
    const auto path = dir / "strings.plist";
    ASSERT_TRUE(PropertyList::writeFileAtomically(path, stored));
    auto read = PropertyList::readFile(path);
    ASSERT_TRUE(read);
    // The second write takes the parsed value, so any change made by the first round would be
    // repeated and caught.
    ASSERT_TRUE(PropertyList::writeFileAtomically(path, *read));
    read = PropertyList::readFile(path);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), stored.size());
    for (const auto& text : strings) {
        const auto found = read->find(text);
        // PrintToString escapes control bytes, so a failing key is readable in the message.
        ASSERT_NE(found, read->end()) << testing::PrintToString(text);
        EXPECT_EQ(found->get<std::string>(), text);
    }
}

// As another tool writes them: references name characters, never bytes; raw line ends in texts
// are kept as written, as libplist's own reader keeps them.
TEST(PropertyList, CharacterReferencesReadAsTheCharactersTheyName) {
    const struct {
        const char* xml;
        std::string expected;
    } cases[] = {
        {"&#xF712;", "\xef\x9c\x92"},
        {"&#xF7E9;&#63465;", "\xef\x9f\xa9\xef\x9f\xa9"},
        {"&#xF700;&#xF7FF;", "\xef\x9c\x80\xef\x9f\xbf"},
        {"&#xFFFD;", "\xef\xbf\xbd"},
        {"&#x1F600;", "\xf0\x9f\x98\x80"},
        {"a&#xD;b&#13;&#xA;c", "a\rb\r\nc"},
        {"raw \xef\x9c\x92 and &#xF712;", "raw \xef\x9c\x92 and \xef\x9c\x92"},
        {"<![CDATA[&#xF712; \x01]]>&#xF712;", "&#xF712; \x01\xef\x9c\x92"},
        {"CRLF\r\nCR\rLF\n", "CRLF\r\nCR\rLF\n"},
    };
    for (const auto& c : cases) {
        // Each reference goes into both a key and a string, so both paths must decode it the same
        // way.
        const auto read = PropertyList::parse(xmlList(std::string("<dict><key>") + c.xml + "</key><string>" + c.xml +
                                                      "</string></dict>"));
        ASSERT_TRUE(read) << c.xml;
        ASSERT_EQ(read->size(), 1u) << c.xml;
        // For example, &#xF712; gives the three UTF-8 bytes of U+F712, not one byte, and &#xD; and
        // &#13; both give CR.
        EXPECT_EQ(read->begin().key(), c.expected) << c.xml;
        EXPECT_EQ(read->begin()->get<std::string>(), c.expected) << c.xml;
        // By default dump() throws on invalid UTF-8, so this shows that every decoded reference
        // produced valid text.
        EXPECT_NO_THROW(read->dump()) << c.xml;
    }
}

// Each byte of data reads as one value, so data counts against the cap on values; the memory a
// list takes once read stays within a small multiple of the cap on text and data.
TEST(PropertyList, DataIsWeighedByTheValuesItBecomes) {
    constexpr auto maxValues = BinaryPropertyListCheck::kMaxNodes;
    // The memory bound here is twice the payload cap, tighter than the four times used for shared
    // strings.
    constexpr auto bound = 2 * BinaryPropertyListCheck::kMaxPayloadBytes;
    const auto largestShared = (maxValues - 1) / 32 - 1;  // the array and 32 copies of the data fit
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::size_t> readSize;
    } cases[] = {
        {"one MiB of data referenced 32 times", sharedData(32, 1 << 20), std::nullopt},
        {"data of one value less than the cap", sharedData(0, maxValues - 1), maxValues - 1},
        {"data as large as the cap", sharedData(0, maxValues), std::nullopt},
        {"shared data under the cap", sharedData(32, largestShared), 32},
        {"shared data over the cap", sharedData(32, largestShared + 1), std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Json> read;
        const auto growth = peakGrowth([&] { read = PropertyList::parse(c.bytes); });
        // A refused parse maps to nullopt and a read one to its top-level size, so a single
        // comparison covers both outcomes.
        EXPECT_EQ(read ? std::optional(read->size()) : std::nullopt, c.readSize) << c.what;
        if (growth) EXPECT_LE(*growth, bound) << c.what;
    }
}
