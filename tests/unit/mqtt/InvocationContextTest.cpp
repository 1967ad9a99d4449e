/*
 * Checks InvocationContext, a value that is empty, text, JSON or a shared object. description()
 * renders each kind for log lines, and object<T>() gives the held object back only when T matches.
 * Equality compares kind and content, so the text "1" differs from the JSON number 1, and two
 * distinct objects differ. A null shared pointer yields an empty context.
 */
#include <gtest/gtest.h>

#include <regex>

#include "mqtt/InvocationContext.h"

namespace {

// A plain type whose demangled name, anonymous namespace included, is checked below.
struct Session {
    int id = 0;
};

TEST(InvocationContext, DescribesEachKindForLogLines) {
    EXPECT_EQ(InvocationContext().description(), "(null)");
    EXPECT_EQ(InvocationContext::fromText("topic/a").description(), "topic/a");
    // The JSON form keeps insertion order (b before a) and writes the non-ASCII character as is,
    // not as an escape.
    EXPECT_EQ(InvocationContext::fromJson({{"b", 1}, {"a", "中"}}).description(), R"({"b":1,"a":"中"})");
    const auto session = std::make_shared<Session>();
    EXPECT_TRUE(std::regex_match(InvocationContext::fromObject(session, "Service").description(),
                                 std::regex("<Service: 0x[0-9a-f]+>")));
    EXPECT_EQ(InvocationContext::fromObject(session).objectTypeName(), "(anonymous namespace)::Session");
}

TEST(InvocationContext, GivesBackWhatItHoldsAndNothingElse) {
    const auto session = std::make_shared<Session>();
    const auto context = InvocationContext::fromObject(session);
    EXPECT_EQ(context.object<Session>(), session);
    EXPECT_EQ(context.object<int>(), nullptr);
    EXPECT_EQ(context.text(), nullptr);
    EXPECT_EQ(context.kind(), InvocationContext::Kind::Object);

    const auto copy = context;
    // A copy compares equal to its source, while a context over another Session instance does not.
    EXPECT_EQ(copy, context);
    EXPECT_NE(InvocationContext::fromObject(std::make_shared<Session>()), context);
    EXPECT_EQ(InvocationContext::fromText("a"), InvocationContext::fromText("a"));
    EXPECT_NE(InvocationContext::fromText("1"), InvocationContext::fromJson(1));
    EXPECT_TRUE(InvocationContext::fromObject(std::shared_ptr<Session>()).isNone());
}

}  // namespace
