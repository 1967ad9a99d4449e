#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/JsonWriter.h"

namespace {

using Json = nlohmann::ordered_json;

// nested builds empty arrays levels deep: nested(1) is [], nested(3) is [[[]]], and any levels of
// 1 or less gives [].
Json nested(int levels) {
    Json value = Json::array();
    for (int i = 1; i < levels; ++i) value = Json::array({value});
    return value;
}

struct WriteCase {
    const char* name;
    Json value;
    std::optional<std::string> expected;  // none: the writer must produce no text
};

// gtest prints the case name instead of dumping the JSON value when a case fails.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class JsonWriterForm : public ::testing::TestWithParam<WriteCase> {};

TEST_P(JsonWriterForm, WritesExactlyTheProtocolForm) {
    const WriteCase& c = GetParam();
    EXPECT_EQ(JsonWriter::write(c.value), c.expected);
}

// Keys are inserted out of alphabetical order, so sorted output could not match the expected text.
Json orderedObject() {
    Json object = Json::object();
    object["zeta"] = "1";
    object["alpha"] = "2";
    object["mid"] = "3";
    return object;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Under the 32-level limit an object counts as a level, so 32 arrays under one object make 33 and
// yield nothing. 0.1 becomes 0.10000000000000001, while 100.0 becomes 100 with no fraction.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonWriterForm,
    ::testing::Values(
        // Structure: compact, insertion order kept, nothing sorted.
        WriteCase{"EmptyObject", Json::object(), "{}"}, WriteCase{"EmptyArray", Json::array(), "[]"},
        WriteCase{"InsertionOrder", orderedObject(), R"({"zeta":"1","alpha":"2","mid":"3"})"},
        WriteCase{"CompactNesting", Json{{"a", Json::array({1, "x", nullptr, true, false, Json::object()})}},
                  R"({"a":[1,"x",null,true,false,{}]})"},
        // Strings: only the mandatory escapes.
        WriteCase{"QuoteAndReverseSolidus", Json("a\"b\\c"), R"("a\"b\\c")"},
        WriteCase{"ShortControlEscapes", Json("\b\t\n\f\r"), R"("\b\t\n\f\r")"},
        WriteCase{"OtherControlsAsLowerHex", Json(std::string("\x00\x01\x0b\x1b\x1f", 5)),
                  R"("\u0000\u0001\u000b\u001b\u001f")"},
        WriteCase{"SolidusAndDeleteRaw", Json("a/b\x7f"), "\"a/b\x7f\""},
        WriteCase{"NonAsciiRaw", Json("é中文😀"), "\"é中文😀\""},
        WriteCase{"MemberNameEscaped", Json{{"k\"/\n", 1}}, "{\"k\\\"/\\n\":1}"},
        // Numbers.
        WriteCase{"SignedIntegers", Json::array({0, -42, std::numeric_limits<std::int64_t>::min()}),
                  "[0,-42,-9223372036854775808]"},
        WriteCase{"UnsignedIntegers", Json::array({42u, std::numeric_limits<std::uint64_t>::max()}),
                  "[42,18446744073709551615]"},
        WriteCase{"FloatsWithSeventeenDigits", Json::array({0.1, 1.5, 100.0, -0.0, 1e21, 2.5e-7}),
                  "[0.10000000000000001,1.5,100,-0,1e+21,2.4999999999999999e-07]"},
        // Nothing at all when any part cannot be written.
        WriteCase{"NaN", Json{{"a", kNaN}}, std::nullopt},
        WriteCase{"PositiveInfinity", Json::array({kInf}), std::nullopt},
        WriteCase{"NegativeInfinity", Json(-kInf), std::nullopt},
        WriteCase{"InvalidUtf8Value", Json{{"a", std::string("\xff\xfe")}}, std::nullopt},
        WriteCase{"InvalidUtf8MemberName", Json{{std::string("\xc3"), 1}}, std::nullopt},
        WriteCase{"Binary", Json{{"a", Json::binary({1, 2})}}, std::nullopt},
        // Depth: 32 levels of containers are written, 33 are not.
        WriteCase{"ThirtyTwoLevels", nested(32), std::string(32, '[') + std::string(32, ']')},
        WriteCase{"ThirtyThreeLevels", nested(33), std::nullopt},
        WriteCase{"ThirtyThreeLevelsUnderObject", Json{{"m", nested(32)}}, std::nullopt}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

}  // namespace
