/*
 * Checks TavioPushMessagePlugin's shared helpers: the two result methods, the format of a client
 * handle, and the static table mapping handles to MQTT clients. ProbePushPlugin adds an action
 * whose arguments choose the result method, the callback id and the message. The harness can then
 * record exactly what each method sends.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Classes/TavioPushMessagePlugin.h"
#include "tests/support/PluginHarness.h"

using nlohmann::ordered_json;

namespace {

// Stands in for the class's page actions: answers through the result methods named in args.
class ProbePushPlugin : public TavioPushMessagePlugin {
public:
    void answer(const platform::bridge::BridgeCommand& command) {
        const ordered_json& args = command.args();
        // A null second argument means no callback id; otherwise it must be a string.
        const auto callbackId = args[1].is_null() ? std::nullopt : std::optional<std::string>(args[1]);
        if (args[0] == "ok") {
            returnJavaScriptCallback(args[2], callbackId);
        } else {
            returnErrorCallback(args[2], callbackId);
        }
    }
};

class TavioPushMessagePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.registry().registerClass<ProbePushPlugin>("ProbePushPlugin", {{"answer", &ProbePushPlugin::answer}});
    }

    tavio::test::PluginHarness harness{{{"Push", "ProbePushPlugin"}}};
};

TEST_F(TavioPushMessagePluginTest, ResultMethodsUseTheUncheckedPathWithTheirStatusAndKeepFlag) {
    const ordered_json state = {{"STATE", "loginSuccess"}, {"Exception", ""}};
    struct Case {
        const char* method;
        ordered_json callbackId;
        int status;
        bool keep;
    };
    // Each case sets the method, the id, and the expected status and keep flag: 1 and true for ok,
    // 9 and false for error.
    for (const Case& c : {Case{"ok", "cb7", 1, true}, Case{"error", "cb8", 9, false},
                          // the unchecked path passes on ids that the validating path would drop
                          Case{"ok", "INVALID", 1, true}, Case{"error", "has blank", 9, false},
                          Case{"ok", nullptr, 1, true}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.callbackId.dump());
        const auto messages = harness.execute("Push", "answer", ordered_json::array({c.method, c.callbackId, state}));
        ASSERT_EQ(messages.size(), 1u);
        // Each call yields exactly one "success" message that carries the id as given, null
        // included.
        EXPECT_EQ(messages[0], (ordered_json{{"type", "success"},
                                             {"callbackId", c.callbackId},
                                             {"result", {{"status", c.status}, {"message", state}, {"keepCallback", c.keep}}}}));
    }
}

TEST(ClientHandleTest, HostPortAndClientIdAfterATcpPrefix) {
    EXPECT_EQ(TavioPushMessagePlugin::makeClientHandle("broker.example", 1883, "velmatro001"),
              "tcp://broker.example:1883:velmatro001");
    // The port can be given as a number or as text, and -1 is printed as it is.
    EXPECT_EQ(TavioPushMessagePlugin::makeClientHandle("10.0.0.5", "8883", "0123456789ABCDEF"),
              "tcp://10.0.0.5:8883:0123456789ABCDEF");
    EXPECT_EQ(TavioPushMessagePlugin::makeClientHandle("h", -1, "c"), "tcp://h:-1:c");
}

TEST(ClientTableTest, ALaterClientUnderTheSameHandleReplacesTheEarlier) {
    const std::string handle = TavioPushMessagePlugin::makeClientHandle("127.0.0.1", 1883, "velmatro001");
    // The table is static, so this handle must be unused before any fileClient.
    EXPECT_EQ(TavioPushMessagePlugin::clientForHandle(handle), nullptr);

    const auto first = MqttClient::create();
    const auto second = MqttClient::create();
    TavioPushMessagePlugin::fileClient(handle, first);
    EXPECT_EQ(TavioPushMessagePlugin::clientForHandle(handle), first);
    TavioPushMessagePlugin::fileClient(handle, second);
    EXPECT_EQ(TavioPushMessagePlugin::clientForHandle(handle), second);
    // A handle with another client id finds nothing.
    EXPECT_EQ(TavioPushMessagePlugin::clientForHandle("tcp://127.0.0.1:1883:other"), nullptr);
}

}  // namespace
