// The plug-in's page actions that need no broker: client handles, immediate answers, and
// ill-formed arguments.
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/PushPluginDriver.h"

namespace plugin_test {
namespace {

// getClient answers at once with a handle made of scheme, host, port and client id, and files a
// new, unconnected client under that handle.
TEST(PushPluginActionsTest, GetClientAnswersTheHandleAndFilesANewClientUnderIt) {
    PushPluginDriver driver;
    // Arguments 2 and 3 are empty texts here; the second call shows that different values there
    // give the same handle.
    const auto byNumber = driver.execute("getClient", {"broker.example", 1883, "", ""}, "a");
    ASSERT_EQ(byNumber.size(), 1u);
    EXPECT_EQ(byNumber[0]["result"], result(1, "tcp://broker.example:1883:velmatro001", false));
    const auto first = TavioPushMessagePlugin::clientForHandle("tcp://broker.example:1883:velmatro001");
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isConnected());

    // The port as text and other unused arguments name the same entry, which now holds the new client.
    const auto byText = driver.execute("getClient", {"broker.example", "1883", 1, 2}, "b");
    ASSERT_EQ(byText.size(), 1u);
    EXPECT_EQ(byText[0]["result"]["message"], "tcp://broker.example:1883:velmatro001");
    const auto second = TavioPushMessagePlugin::clientForHandle("tcp://broker.example:1883:velmatro001");
    // A second getClient for the same handle replaces the stored client instead of reusing it.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->clientId(), "velmatro001");
    EXPECT_EQ(second->hostNames(), std::vector<std::string>{"broker.example"});
    // The new client holds one host and one port taken from the arguments, with the text "1883"
    // read as the number.
    EXPECT_EQ(second->ports(), std::vector<std::int32_t>{1883});
}

// Actions that answer at once with exactly one message carrying the caller's callback id; every
// callback-setting action gets the same answer.
TEST(PushPluginActionsTest, ImmediateAnswers) {
    PushPluginDriver driver;
    // The client exists only so the callback actions have a handle to name; nothing connects to
    // port 1.
    const auto handle = driver.getClient("127.0.0.1", 1);
    const auto noResultKept = result(0, "No result", true);
    struct Case {
        const char* action;
        ordered_json args;
        ordered_json answer;
    };
    for (const auto& [action, args, answer] : std::vector<Case>{
             {"acknowledgeReceipt", ordered_json::array(), result(1, "OK", false)},
             {"setOnMessageArrivedCallback", {handle}, noResultKept},
             {"setOnMessageDeliveredCallback", {handle}, noResultKept},
             {"setOnConnectionLostCallback", {handle}, noResultKept},
             // an unknown handle records nothing and gets the same answer
             {"setOnConnectionLostCallback", {"tcp://nowhere:1:velmatro001"}, noResultKept},
             {"setOnMessageArrivedListenerForLogin", ordered_json::array(), noResultKept},
         }) {
        SCOPED_TRACE(action);
        // Each action gets its own callback id, so an answer sent to the wrong id is caught.
        const auto messages = driver.execute(action, args, std::string(action) + "-id");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0]["callbackId"], std::string(action) + "-id");
        EXPECT_EQ(messages[0]["result"], answer);
    }
}

// Each ill-formed call must get exactly one error answer naming the action, the argument index and
// its role, and must start no request that would answer again later.
TEST(PushPluginActionsTest, IllFormedArgumentsAreAnsweredWithAnErrorAndMakeNoRequest) {
    PushPluginDriver driver;
    // Nothing listens on port 1: a connect that was made would soon answer a failure too.
    const std::string h = driver.getClient("127.0.0.1", 1);
    // Short names keep the long argument lists readable: ctx is an empty object and n is null.
    const ordered_json ctx = ordered_json::object();
    const ordered_json n = nullptr;
    struct Case {
        const char* action;
        ordered_json args;
        const char* message;
    };
    // The messages cover missing indexes, wrong types, and for send the fields inside the message
    // object. subscribeTopic, unsubscribeTopic and sendInfo take no handle, so their topic or
    // message is argument 0.
    const std::vector<Case> cases{
        {"getClient", ordered_json::array(), "getClient: argument 0 (host) is missing"},
        {"getClient", {n, 1883}, "getClient: argument 0 (host) must be a text"},
        {"getClient", {"h", ctx}, "getClient: argument 1 (port) must be a number or a text"},
        {"connect", {h}, "connect: argument 1 (time-out) is missing"},
        {"connect", {h, 1, n, n, n, 60, n, 0, n, ctx}, "connect: argument 2 (clean session) must be a number or a text"},
        {"connect", {h, 1, true, 5, n, 60, n, 0, n, ctx}, "connect: argument 3 (user name) must be a text or null"},
        {"connect", {h, 1, true, n, n, 60, n, 0, n}, "connect: argument 9 (invocation context) is missing"},
        {"connect", {7, 1, true, n, n, 60, n, 0, n, ctx}, "connect: argument 0 (client handle) must be a text"},
        {"disconnect", {h, 1, "context"}, "disconnect: argument 2 (invocation context) must be an object"},
        {"disconnect", {h, 1, n}, "disconnect: argument 2 (invocation context) must be an object"},
        {"disconnect", {h, n, ctx}, "disconnect: argument 1 (time-out) must be a number or a text"},
        {"subscribe", {h, 5, 1, ctx}, "subscribe: argument 1 (topic filter) must be a text"},
        {"subscribe", {h, "t", n, ctx}, "subscribe: argument 2 (QoS) must be a number or a text"},
        {"subscribe", {h, "t", 1}, "subscribe: argument 3 (invocation context) is missing"},
        {"unsubscribe", {h, n, ctx}, "unsubscribe: argument 1 (topic filter) must be a text"},
        {"send", {h, "message", ctx}, "send: argument 1 (message) must be an object"},
        {"send", {h, {{"destinationName", "t"}}, ctx}, "send: argument 1 (message) needs a \"payload\" text"},
        {"send", {h, {{"destinationName", "t"}, {"payload", 5}}, ctx},
         "send: argument 1 (message) needs a \"payload\" text"},
        {"send", {h, {{"payload", "x"}}, ctx}, "send: argument 1 (message) needs a \"destinationName\" text"},
        {"send", {h, {{"destinationName", "t"}, {"payload", "x"}, {"qos", n}}, ctx},
         "send: argument 1 (message) needs \"qos\" as a number or a text"},
        {"send", {h, {{"destinationName", "t"}, {"payload", "x"}}}, "send: argument 2 (invocation context) is missing"},
        {"setOnMessageArrivedCallback", ordered_json::array(),
         "setOnMessageArrivedCallback: argument 0 (client handle) is missing"},
        {"setOnConnectionLostCallback", {ctx}, "setOnConnectionLostCallback: argument 0 (client handle) must be a text"},
        {"subscribeTopic", {"t"}, "subscribeTopic: argument 1 (QoS) is missing"},
        {"unsubscribeTopic", {ctx, ctx}, "unsubscribeTopic: argument 0 (topic filter) must be a text"},
        {"sendInfo", {ctx, ctx}, "sendInfo: argument 0 (message) needs a \"destinationName\" text"},
        {"loginPushService", ordered_json::array(), "loginPushService: argument 0 (user name) is missing"},
        {"loginPushService", {n}, "loginPushService: argument 0 (user name) must be a text"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& [action, args, message] = cases[index];
        SCOPED_TRACE(std::string(action) + " " + args.dump());
        // The ids bad0, bad1 and onward let each answer be traced back to its case later.
        const auto messages = driver.execute(action, args, "bad" + std::to_string(index));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0]["callbackId"], "bad" + std::to_string(index));
        // Every refusal carries the same status, 9, with the exact message.
        EXPECT_EQ(messages[0]["result"], result(9, message, false));
    }
    // Well-formed, the same connect is made and fails against the closed port.
    driver.execute("connect", {h, 1, true, n, n, 60, n, 0, n, ctx}, "good");
    // Waiting for the real connect's failure also gives any late answer to a bad id time to arrive
    // before the counts below.
    ASSERT_EQ(driver.waitForResults("good").size(), 1u);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // Still exactly one answer per bad id, so none of them started a request that answered
        // later.
        EXPECT_EQ(driver.resultsFor("bad" + std::to_string(index)).size(), 1u) << cases[index].action;
    }
    // The refused loginPushService calls left no stored callback id.
    EXPECT_EQ(driver.plugin()->loginCallbackId(), std::nullopt) << "a refused login stores nothing";
}

}  // namespace
}  // namespace plugin_test
