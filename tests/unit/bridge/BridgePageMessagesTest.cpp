/*
 * Checks that the text pieces BridgePageMessages builds for the page match exactly what serialise
 * gives for the whole message object. For each case the test builds the expected "success" object
 * and, when there is a callback id, the expected "result" object, then compares them with
 * successEntry and resultEntry. The cases cover a kept result, strings that need escaping or hold
 * bytes that are not UTF-8, a missing id, an unknown status, an empty id and an array message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/bridge/BridgePageMessages.h"
#include "platform/bridge/BridgeResult.h"

namespace {

using platform::bridge::BridgeResult;
using Json = nlohmann::ordered_json;
namespace BridgePageMessages = platform::bridge::BridgePageMessages;

// The entries are written around the serialised message; the page must get exactly the text the
// whole object would serialise to.
TEST(BridgePageMessagesTest, EntriesAreTheWholeObjectsSerialised) {
    struct Case {
        BridgeResult result;
        std::optional<std::string> callbackId;
    };
    BridgeResult kept(BridgeResult::StatusOk, Json{{"payload", "[[["}, {"qos", 1}});
    kept.setKeep(true);
    // The empty id in the last case still counts as present, so its result entry is checked too.
    const Case cases[] = {
        {kept, "PushMessage1"},
        {BridgeResult(BridgeResult::StatusError, Json("bad \xFF byte")), "id \"quoted\" \xC0"},
        {BridgeResult(BridgeResult::StatusNoResult), std::nullopt},
        {BridgeResult(7), "x"},
        {BridgeResult(BridgeResult::StatusOk, Json::array({1, "two", nullptr})), ""},
    };
    for (const auto& [result, callbackId] : cases) {
        // A result with no message is expected as JSON null in both shapes.
        const Json message = result.message().value_or(Json());
        const Json success = {{"type", "success"},
                              {"callbackId", callbackId ? Json(*callbackId) : Json()},
                              {"result",
                               {{"status", result.status()}, {"message", message}, {"keepCallback", result.keep()}}}};
        EXPECT_EQ(BridgePageMessages::successEntry(result, callbackId), BridgePageMessages::serialise(success));
        // resultEntry takes a required id, so there is no result shape to compare when there is
        // none.
        if (!callbackId) continue;
        const Json answer = {{"type", "result"},
                             {"callbackId", *callbackId},
                             {"status", result.status()},
                             {"message", message},
                             {"keep", result.keep() ? 1 : 0}};
        EXPECT_EQ(BridgePageMessages::resultEntry(result, *callbackId), BridgePageMessages::serialise(answer));
    }
}

}  // namespace
