/*
 * PushedPayload::read parses a pushed message's text once and reports three things. It says
 * whether the top level is a JSON object, gives the top-level messageId as compact JSON text, and
 * gives content only when it is a string. Repeated members resolve to the last one, numbers keep
 * their written form, and nesting limits decide what counts as JSON. The sharing test shows a
 * reading can be found through its message only while a Sharing object lives.
 */
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/PushedPayload.h"
#include "mqtt/MqttMessage.h"

namespace {

// messageId is expected as JSON text, so a string id keeps its quotes ("\"7\""), while content is
// expected as the decoded string.
struct ReadCase {
    const char* name;
    std::string text;
    bool isObject;
    std::optional<std::string> messageId;
    std::optional<std::string> content;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// nestedArrays(3) is "[[[]]]".
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class PushedPayloadRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PushedPayloadRead, FindsTheObjectItsIdAndItsContent) {
    const ReadCase& c = GetParam();
    const auto reading = PushedPayload::read(c.text);
    EXPECT_EQ(reading.isObject(), c.isObject);
    EXPECT_EQ(reading.messageId(), c.messageId);
    EXPECT_EQ(reading.content(), c.content);
}

// Numbers keep their source text, such as 1.50E+02 and -0, rather than being normalised. With the
// enclosing object, 511 arrays is 512 levels and still parses, while 512 arrays fails the whole
// text. The unclosed brackets run to 20 MiB and still read as not an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushedPayloadRead,
    ::testing::Values(
        ReadCase{"IdAndContent", R"({"content":"hi","messageId":"7"})", true, R"("7")", "hi"},
        ReadCase{"NumbersKeepTheirText", R"({"messageId":[12345678901234567890123,-0,1.50E+02,0.1,-3]})", true,
                 "[12345678901234567890123,-0,1.50E+02,0.1,-3]", std::nullopt},
        ReadCase{"NestedIdWrittenCompact", R"({"messageId": { "a" : [ true , null , "\u0041\n" ] , "b":{} } })",
                 true, R"({"a":[true,null,"A\n"],"b":{}})", std::nullopt},
        ReadCase{"MembersInsideOtherMembersDoNotCount", R"({"x":{"messageId":1,"content":"no"}})", true,
                 std::nullopt, std::nullopt},
        ReadCase{"LastOfARepeatedMemberWins", R"({"messageId":1,"content":"a","messageId":2,"content":3})", true,
                 "2", std::nullopt},
        ReadCase{"ContentThatIsNoText", R"({"content":["x"]})", true, std::nullopt, std::nullopt},
        ReadCase{"TopLevelArray", R"([{"messageId":1}])", false, std::nullopt, std::nullopt},
        ReadCase{"TopLevelScalar", "42", false, std::nullopt, std::nullopt},
        ReadCase{"NotJson", R"({"messageId":1,)", false, std::nullopt, std::nullopt},
        ReadCase{"TrailingText", R"({"messageId":1} x)", false, std::nullopt, std::nullopt},
        ReadCase{"Empty", "", false, std::nullopt, std::nullopt},
        // The id rides inside a receipt object, so it may nest 31 levels, not 32.
        ReadCase{"IdAsDeepAsAReceiptTakes", R"({"messageId":)" + nestedArrays(31) + "}", true, nestedArrays(31),
                 std::nullopt},
        ReadCase{"IdTooDeepForAReceipt", R"({"messageId":)" + nestedArrays(32) + R"(,"content":"c"})", true,
                 std::nullopt, "c"},
        ReadCase{"NestingAtTheLimit", R"({"content":"c","x":)" + nestedArrays(511) + "}", true, std::nullopt, "c"},
        ReadCase{"NestingBeyondTheLimitIsNotJson", R"({"content":"c","x":)" + nestedArrays(512) + "}", false,
                 std::nullopt, std::nullopt},
        ReadCase{"UnclosedBracketsStopAtTheLimit", std::string(20 * 1024 * 1024, '['), false, std::nullopt,
                 std::nullopt}));

// sharedReading returns a pointer only for the message a live Sharing was made with, and only
// during that Sharing's lifetime. It returns nullptr before and after that scope, and for another
// message.
TEST(PushedPayloadSharing, AHostFindsTheReadingOfItsOwnMessageOnlyWhileItIsShared) {
    const auto message = std::make_shared<MqttMessage>();
    const auto other = std::make_shared<MqttMessage>();
    const auto reading = PushedPayload::read(R"({"content":"shared"})");
    EXPECT_EQ(PushedPayload::sharedReading(*message), nullptr);
    {
        const PushedPayload::Sharing sharing(*message, &reading);
        EXPECT_EQ(PushedPayload::sharedReading(*message), &reading);
        // Both messages are default-constructed alike, so finding nothing for other shows the
        // lookup is tied to the object, not its content.
        EXPECT_EQ(PushedPayload::sharedReading(*other), nullptr);
    }
    EXPECT_EQ(PushedPayload::sharedReading(*message), nullptr);
}

}  // namespace
