/*
 * Checks PageArguments, which reads the positional argument array a page sends with an action. The
 * tests cover the conversion rules of integerValue, typed readers that throw InvalidPageArgument
 * with a message naming the action, the index and the role, and how a list that is not an array is
 * treated.
 */
#include <climits>

#include <gtest/gtest.h>

#include "Classes/PageArguments.h"

using nlohmann::ordered_json;

namespace {

TEST(PageArgumentsTest, IntegerConversionOfEveryKindOfValue) {
    struct Case {
        ordered_json value;
        std::optional<std::int32_t> expected;
    };
    // Numbers truncate toward zero, so -2.9 gives -2, and clamp to the int32 range. In text,
    // leading blanks are skipped, one sign is allowed and reading stops at the first non-digit, so
    // " \t-12abc" gives -12. Text with no digits right after the sign gives 0, as "- 5" shows.
    // Booleans give 1 or 0, and null, objects and arrays give nullopt.
    for (const auto& [value, expected] : std::vector<Case>{
             {1883, 1883},
             {"1883", 1883},
             {2.9, 2},
             {-2.9, -2},
             {" \t-12abc", -12},
             {"+7", 7},
             {"abc", 0},
             {"", 0},
             {"- 5", 0},
             {true, 1},
             {false, 0},
             {1e20, INT_MAX},
             {-1e20, INT_MIN},
             {"99999999999999999999999", INT_MAX},
             {"-99999999999", INT_MIN},
             {ordered_json::number_unsigned_t(UINT64_MAX), INT_MAX},
             {nullptr, std::nullopt},
             {ordered_json::object(), std::nullopt},
             {ordered_json::array({1}), std::nullopt},
         }) {
        // Names the value in any failure reported inside this loop pass.
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(PageArguments::integerValue(value), expected);
    }
}

TEST(PageArgumentsTest, ReadersRefuseMissingAndIllTypedElementsNamingThem) {
    // Element 0 is text, 1 is null, 2 is a number and 3 is an object; index 4 is past the end.
    const auto args = ordered_json::parse(R"(["text", null, 5, {"a": 1}])");
    const PageArguments arguments("connect", args);
    EXPECT_EQ(arguments.text(0, "client handle"), "text");
    EXPECT_EQ(arguments.optionalText(1, "user name"), std::nullopt);
    EXPECT_EQ(arguments.integer(2, "port"), 5);
    // flag accepts the number 5 as true.
    EXPECT_TRUE(arguments.flag(2, "clean session"));
    EXPECT_EQ(arguments.object(3, "context"), (ordered_json{{"a", 1}}));
    // asSent returns the element as it stands, null included; only a missing index is refused.
    EXPECT_TRUE(arguments.asSent(1, "context").is_null());

    struct Refusal {
        std::function<void()> read;
        std::string message;
    };
    for (const auto& [read, message] : std::vector<Refusal>{
             {[&] { arguments.asSent(4, "invocation context"); }, "connect: argument 4 (invocation context) is missing"},
             {[&] { arguments.text(1, "host"); }, "connect: argument 1 (host) must be a text"},
             {[&] { arguments.text(2, "host"); }, "connect: argument 2 (host) must be a text"},
             {[&] { arguments.optionalText(2, "password"); }, "connect: argument 2 (password) must be a text or null"},
             {[&] { arguments.integer(1, "port"); }, "connect: argument 1 (port) must be a number or a text"},
             {[&] { arguments.integer(3, "port"); }, "connect: argument 3 (port) must be a number or a text"},
             {[&] { arguments.object(0, "context"); }, "connect: argument 0 (context) must be an object"},
         }) {
        // Each read must throw: ADD_FAILURE catches a read that was accepted, and the message is
        // compared exactly, including the action name given to the constructor.
        try {
            read();
            ADD_FAILURE() << "accepted: " << message;
        } catch (const InvalidPageArgument& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST(PageArgumentsTest, ANonArrayArgumentListHasNoElements) {
    const ordered_json args = ordered_json::object();
    // A list that is not an array counts as empty, so even index 0 is missing.
    EXPECT_THROW(PageArguments("getClient", args).asSent(0, "host"), InvalidPageArgument);
}

}  // namespace
