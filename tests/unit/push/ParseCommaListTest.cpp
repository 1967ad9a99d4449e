/*
 * These tests check that parseCommaList splits at every comma with no trimming, so spaces and
 * empty pieces are kept. Empty text gives one empty piece, and absent text gives no list.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"

namespace {

using Pieces = std::optional<std::vector<std::string>>;

TEST(ParseCommaList, SplitsAtEveryCommaAndKeepsEverythingElse) {
    const struct {
        std::optional<std::string> text;
        Pieces expected;
    } cases[] = {
        {"a,b", Pieces{{"a", "b"}}},    {"a, b", Pieces{{"a", " b"}}},        {"a,,b", Pieces{{"a", "", "b"}}},
        {",a,", Pieces{{"", "a", ""}}}, {"host:1883", Pieces{{"host:1883"}}}, {"", Pieces{{""}}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // An absent text is labelled "(none)" in the failure message, since there is no string to
        // print.
        EXPECT_EQ(TavioSDK_MQTT_PushService::parseCommaList(c.text), c.expected) << c.text.value_or("(none)");
    }
}

}  // namespace
