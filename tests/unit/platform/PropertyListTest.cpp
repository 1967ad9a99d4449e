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

#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TempDir.h"

using platform::foundation::ConsoleLog;
using platform::foundation::PropertyList;
using Json = nlohmann::ordered_json;

namespace {

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

const Json mixedValue = Json::parse(R"({
  "zeta": "first key stays first",
  "alpha": [1, -7, 9007199254740993, 2.5, true, false, "文字"],
  "nested": {"empty": {}, "list": []}
})");

std::string bigEndian(std::uint64_t value, int size) {
    std::string bytes;
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// A binary property list of the given encoded objects, the first one the root; references
// are refSize bytes wide.
std::string binaryList(const std::vector<std::string>& objects, int refSize = 1) {
    std::string bytes = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(bytes.size());
        bytes += object;
    }
    const auto table = bytes.size();
    for (const auto offset : offsets) bytes += bigEndian(offset, 8);
    return bytes + std::string(6, '\0') + '\x08' + static_cast<char>(refSize) + bigEndian(objects.size(), 8) +
           bigEndian(0, 8) + bigEndian(table, 8);
}

// Object i is an array holding object i + 1 (twice when shared), down to an empty array.
std::string nestedArrays(int depth, bool shared) {
    std::vector<std::string> objects;
    for (int i = 0; i + 1 < depth; ++i) {
        const auto next = bigEndian(static_cast<std::uint64_t>(i + 1), 4);
        objects.push_back(shared ? "\xA2" + next + next : "\xA1" + next);
    }
    objects.push_back("\xA0");
    return binaryList(objects, 4);
}

// Each opening tag may be followed by some markup, such as a comment holding a closing tag.
std::string xmlNestedArrays(int depth, std::string_view afterOpening = "") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) xml.append("<array>").append(afterOpening);
    for (int i = 0; i < depth; ++i) xml += "</array>";
    return xml + "</plist>";
}

// An array of count references to one string of the given size.
std::string sharedString(int count, std::size_t size) {
    std::string array = "\xAF\x12" + bigEndian(static_cast<std::uint64_t>(count), 4);
    for (int i = 0; i < count; ++i) array += bigEndian(1, 4);
    return binaryList({array, "\x5F\x12" + bigEndian(size, 4) + std::string(size, 's')}, 4);
}

std::string xmlList(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           std::string(body) + "</plist>";
}

std::string binaryDate(double secondsSince2001) {
    return binaryList({"\xD1\x01\x02", "\x54when", "\x33" + bigEndian(std::bit_cast<std::uint64_t>(secondsSince2001), 8)});
}

}  // namespace

TEST(PropertyList, XmlRoundTripKeepsKindsOrderAndSignedIntegers) {
    tavio::test::TempDir dir;
    ASSERT_TRUE(PropertyList::writeFileAtomically(dir / "v.plist", mixedValue));
    const auto read = PropertyList::readFile(dir / "v.plist");
    ASSERT_TRUE(read);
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
            EXPECT_EQ(log.lines()[0].rfind(c.logged + (dir / c.name).string(), 0), 0u) << log.lines()[0];
        }
    }
}

TEST(PropertyList, ValueWithoutPlistFormLeavesTheOldFileAlone) {
    tavio::test::TempDir dir;
    ASSERT_TRUE(PropertyList::writeFileAtomically(dir / "v.plist", Json{{"kept", 1}}));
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
    const auto binary = PropertyList::parse(nestedArrays(512, false));
    const auto xml = PropertyList::parse(xmlNestedArrays(512, "<!-- </array> -->"));
    ASSERT_TRUE(binary);
    ASSERT_TRUE(xml);
    EXPECT_EQ(*binary, *xml);
    EXPECT_FALSE(PropertyList::parse(nestedArrays(513, false)));
    EXPECT_FALSE(PropertyList::parse(xmlNestedArrays(513, "<!-- </array> -->")));

    EXPECT_TRUE(PropertyList::parse(nestedArrays(16, true)));  // 2^16 values after copying shared ones
    // 32 MiB of text once the shared string is copied, and one MiB more.
    const auto copied = PropertyList::parse(sharedString(32, 1 << 20));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->size(), 32u);
    EXPECT_EQ((*copied)[31].get_ref<const std::string&>().size(), std::size_t{1} << 20);
    EXPECT_FALSE(PropertyList::parse(sharedString(33, 1 << 20)));
}

// Comments, processing instructions, CDATA sections and references read as XML defines them.
TEST(PropertyList, XmlReadsAsXmlDefinesIt) {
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
    for (const auto& c : cases) {
        const auto read = PropertyList::parse(c.xml);
        EXPECT_EQ(read, c.expected) << c.what;
    }
}

TEST(PropertyList, OutOfRangeDatesStillGiveIsoText) {
    const std::regex isoDate(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?Z)");
    for (const double seconds : {1e300, -1e300, std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(), 2147483648.0, -2147483649.5}) {
        const auto read = PropertyList::parse(binaryDate(seconds));
        ASSERT_TRUE(read) << seconds;
        EXPECT_TRUE(std::regex_match((*read)["when"].get<std::string>(), isoDate)) << (*read)["when"];
    }
    EXPECT_EQ((*PropertyList::parse(binaryDate(86401.25)))["when"], "2001-01-02T00:00:01.250000Z");
}
