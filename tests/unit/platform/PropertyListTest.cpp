#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "platform/foundation/PropertyList.h"
#include "tests/support/TempDir.h"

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

}  // namespace

TEST(PropertyList, XmlRoundTripKeepsKindsOrderAndSignedIntegers) {
    tavio::test::TempDir dir;
    ASSERT_TRUE(PropertyList::writeFileAtomically(dir / "v.plist", mixedValue));
    const auto read = PropertyList::readFile(dir / "v.plist");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dump(), mixedValue.dump());
    EXPECT_TRUE((*read)["alpha"][1].is_number_integer());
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

TEST(PropertyList, UnreadableInputGivesNone) {
    tavio::test::TempDir dir;
    writeText(dir / "junk.plist", "not a property list");
    writeText(dir / "empty.plist", "");
    EXPECT_FALSE(PropertyList::readFile(dir / "missing.plist"));
    EXPECT_FALSE(PropertyList::readFile(dir / "junk.plist"));
    EXPECT_FALSE(PropertyList::readFile(dir / "empty.plist"));
}

TEST(PropertyList, ValueWithoutPlistFormLeavesTheOldFileAlone) {
    tavio::test::TempDir dir;
    ASSERT_TRUE(PropertyList::writeFileAtomically(dir / "v.plist", Json{{"kept", 1}}));
    EXPECT_FALSE(PropertyList::writeFileAtomically(dir / "v.plist", Json{{"bad", nullptr}}));
    EXPECT_EQ(*PropertyList::readFile(dir / "v.plist"), (Json{{"kept", 1}}));
    // No temporary files left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
