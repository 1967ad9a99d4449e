// The adapters and the push-service delegate methods, called as the MQTT layer and the push
// service call them, with what reaches the page and the platform's recorded state.
#include <gtest/gtest.h>

#include "Classes/BrgClientCallback.h"
#include "Classes/BrgConnectCallbacks.h"
#include "Classes/BrgGeneralCallback.h"
#include "mqtt/MqttMessage.h"
#include "platform/audio/AudioServices.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/uikit/Application.h"
#include "tests/support/PushPluginDriver.h"

namespace plugin_test {
namespace {

using platform::audio::AudioServices;
using platform::foundation::ConsoleLog;
using platform::uikit::Application;
using platform::uikit::LocalNotification;

std::shared_ptr<MqttMessage> arrived(const std::string& topic, const std::string& payload, int qos = 0,
                                     bool retained = false) {
    return MqttMessage::initWithMqttMessage(topic, payload.data(), static_cast<std::int32_t>(payload.size()), 1, qos,
                                            retained, false);
}

// The platform's sounds and notifications since the fixture began.
class PushPluginAdaptersTest : public ::testing::Test {
protected:
    std::vector<AudioServices::Play> newPlays() const {
        const auto all = AudioServices::plays();
        return {all.begin() + static_cast<std::ptrdiff_t>(playsBefore_), all.end()};
    }
    std::vector<LocalNotification> newPresented() const {
        const auto all = Application::shared().presentedLocalNotifications();
        return {all.begin() + static_cast<std::ptrdiff_t>(presentedBefore_), all.end()};
    }

    ConsoleLog::Capture log_;
    PushPluginDriver driver_;
    std::shared_ptr<TavioPushMessagePlugin> plugin_ = driver_.plugin();
    std::size_t playsBefore_ = AudioServices::plays().size();
    std::size_t presentedBefore_ = Application::shared().presentedLocalNotifications().size();
};

// The connect adapter answers both outcomes under its own callback id "c1". Success gives status 1
// with the context. Failure gives status 9 with message, errorcode and context. The context
// reaches the page exactly as built, including its nested array and non-ASCII text.
TEST_F(PushPluginAdaptersTest, ConnectAnswersCarryTheContextAsThePageSentIt) {
    const ordered_json context = {{"client", "x"}, {"n", [] { return ordered_json::array({1, "二"}); }()}};
    BrgConnectCallbacks adapter(plugin_, "c1");
    adapter.onSuccess(InvocationContext::fromJson(context));
    adapter.onFailure(InvocationContext::fromJson(context), 5, "refused");
    // The answers come back in the order the adapter was called, so results[0] is the success and
    // results[1] the failure.
    const auto results = driver_.waitForResults("c1", 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], result(1, {{"invocationContext", context}}, false));
    EXPECT_EQ(results[1], result(9, {{"message", "refused"}, {"errorcode", 5}, {"invocationContext", context}}, false));
    // The logged context is the same JSON written compactly, with the non-ASCII character left
    // raw.
    EXPECT_TRUE(log_.contains("-[BrgConnectCallbacks onSuccess:]:16 - invocationContext={\"client\":\"x\",\"n\":[1,\"二\"]}"));
    EXPECT_TRUE(log_.contains("-[BrgConnectCallbacks onFailure:errorCode:errorMessage:]:28 - invocationContext="
                              "{\"client\":\"x\",\"n\":[1,\"二\"]}  errorCode=5  errorMessage=refused"));
}

// Every type except send answers with the page's context, and a null context is answered as null.
// A send success answers the bare string "OK", and a send failure leaves the context out entirely.
TEST_F(PushPluginAdaptersTest, RequestAnswersByType) {
    const ordered_json context = {{"topic", "t"}};
    const auto pageContext = InvocationContext::fromJson(context);
    // This context wraps a client object rather than JSON, as the MQTT layer passes it for a send.
    const auto clientContext = InvocationContext::fromObject(MqttClient::create());
    struct Case {
        const char* type;
        bool succeeded;
        InvocationContext context;
        ordered_json answer;
    };
    // Each failure case uses errorcode -1 and message "why", which must reappear unchanged in the
    // answer.
    const std::vector<Case> cases{
        {"subscribe", true, pageContext, result(1, {{"invocationContext", context}}, false)},
        {"unsubscribe", true, InvocationContext::fromJson(nullptr), result(1, {{"invocationContext", nullptr}}, false)},
        {"subscribe", false, pageContext,
         result(9, {{"message", "why"}, {"errorcode", -1}, {"invocationContext", context}}, false)},
        {"disconnect", false, pageContext,
         result(9, {{"message", "why"}, {"errorcode", -1}, {"invocationContext", context}}, false)},
        // a send is answered with the client in place of the context, which the page never sees
        {"send", true, clientContext, result(1, "OK", false)},
        {"send", false, clientContext, result(9, {{"message", "why"}, {"errorcode", -1}}, false)},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // Each case gets its own callback id, so one case's answer can never be counted for
        // another; for example, index 4 gives "g4".
        const auto& [type, succeeded, invocationContext, answer] = cases[index];
        SCOPED_TRACE(std::string(type) + (succeeded ? " success" : " failure"));
        // "g" + a temporary string trips a false -Wrestrict in GCC 12 at -O2.
        const std::string id = std::string("g").append(std::to_string(index));
        BrgGeneralCallback adapter(plugin_, id, type);
        if (succeeded) adapter.onSuccess(invocationContext);
        else adapter.onFailure(invocationContext, -1, "why");
        const auto results = driver_.waitForResults(id);
        // Exactly one answer per adapter call; a second would mean an outcome was answered twice.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], answer);
    }
    // Only the cases carrying the page's context log it, so the log lines are checked once after
    // the loop.
    EXPECT_TRUE(log_.contains("-[BrgGeneralCallback onSuccess:]:49 - {\"topic\":\"t\"}"));
    EXPECT_TRUE(log_.contains("-[BrgGeneralCallback onFailure:errorCode:errorMessage:]:76 - {\"topic\":\"t\"}"));
}

// A successful disconnect whose context names a known client handle is answered on that client's
// connection-lost listener. The disconnect's own id gets nothing.
TEST_F(PushPluginAdaptersTest, ADisconnectIsToldToTheClientsConnectionLostListenerOnly) {
    const auto handle = driver_.getClient("127.0.0.1", 1);
    driver_.execute("setOnConnectionLostCallback", {handle}, "lost");
    BrgGeneralCallback adapter(plugin_, "disconnect", "disconnect");
    adapter.onSuccess(InvocationContext::fromJson({{"mine", 1}, {"clientHandle", handle}}));
    // The count is 2 because lost[0] is the answer to the setOnConnectionLostCallback command
    // itself; lost[1] is the disconnect notice, with errorCode 0 and "OK".
    const auto lost = driver_.waitForResults("lost", 2);
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[1], result(1, {{"errorCode", 0}, {"errorMessage", "OK"}}, true));
    EXPECT_TRUE(driver_.resultsFor("disconnect").empty());

    // A context without a known handle reaches nobody and harms nothing.
    for (const auto& context : {ordered_json{{"clientHandle", "tcp://gone:1:x"}}, ordered_json{{"clientHandle", 5}},
                                ordered_json::object()}) {
        // Each of these contexts is tried in turn: an unknown handle string, a non-string handle,
        // and no handle at all.
        adapter.onSuccess(InvocationContext::fromJson(context));
    }
    // Still two, so none of the three contexts reached the listener.
    EXPECT_EQ(driver_.resultsFor("lost").size(), 2u);
}

// Arrived, delivered and connection-lost events each go to the most recently set listener of that
// kind. A replaced listener keeps only the answer to its own set command.
TEST_F(PushPluginAdaptersTest, ClientEventsGoToTheLatestListenerOfTheirKind) {
    const auto handle = driver_.getClient("127.0.0.1", 2);
    // The client's callbacks object is taken through the plugin's handle lookup; the ASSERT_NE
    // stops the test if it is not a BrgClientCallback.
    const auto callbacks = std::dynamic_pointer_cast<BrgClientCallback>(
        TavioPushMessagePlugin::clientForHandle(handle)->callbacks());
    ASSERT_NE(callbacks, nullptr);

    // Before any listener: the notification and vibration, and nothing for the page.
    callbacks->onMessageArrived(nullptr, arrived("news", "早"));
    // The notification may be presented after onMessageArrived returns, so the test polls until
    // exactly one new one appears.
    ASSERT_TRUE(waitUntil([&] { return newPresented().size() == 1; }));
    const auto notification = newPresented()[0];
    EXPECT_EQ(notification.alertBody, "新消息");
    EXPECT_EQ(notification.soundName, "sub.caf");
    EXPECT_EQ(notification.repeatInterval, platform::uikit::CalendarUnitWeek);
    // With no listener, exactly one play is expected: the {4095, true} entry, as the table states
    // it.
    EXPECT_EQ(newPlays(), (std::vector<AudioServices::Play>{{4095, true, {}}}));

    // Each kind is set twice, "old-" first, so the second registration must replace the first.
    for (const char* action : {"setOnMessageArrivedCallback", "setOnMessageDeliveredCallback", "setOnConnectionLostCallback"}) {
        driver_.execute(action, {handle}, std::string("old-") + action);
        driver_.execute(action, {handle}, action);
    }
    // QoS 2 and retained true are given here so the page's answer can be checked to carry both.
    callbacks->onMessageArrived(nullptr, arrived("news", "中文", 2, true));
    callbacks->onMessageDelivered(nullptr, 7);
    callbacks->onConnectionLost(nullptr, "Unknown");

    // at(1) skips the set command's own answer at index 0, and throws if the event's answer never
    // arrived.
    EXPECT_EQ(driver_.waitForResults("setOnMessageArrivedCallback", 2).at(1),
              result(1,
                     {{"destinationName", "news"}, {"payload", "中文"}, {"qos", 2}, {"retained", true},
                      {"duplicate", false}},
                     true));
    EXPECT_EQ(driver_.waitForResults("setOnMessageDeliveredCallback", 2).at(1), result(1, {{"messageId", 7}}, true));
    EXPECT_EQ(driver_.waitForResults("setOnConnectionLostCallback", 2).at(1),
              result(1, {{"errorMessage", "Unknown"}}, true));
    for (const char* action : {"setOnMessageArrivedCallback", "setOnMessageDeliveredCallback", "setOnConnectionLostCallback"}) {
        // Exactly one answer for each replaced listener: its set command's, and no event.
        EXPECT_EQ(driver_.resultsFor(std::string("old-") + action).size(), 1u) << "only the listener's own answer";
    }
    // The log line shows topic and QoS in brackets, then the payload, and ends with [retained]
    // because this message was retained.
    EXPECT_TRUE(log_.contains("-[BrgClientCallback onMessageArrived:message:]:117 - [news QoS:2] 中文 [retained]"));
    EXPECT_TRUE(log_.contains("GeneralCallbacks - onMessageArrived!"));
    EXPECT_TRUE(log_.contains("GeneralCallbacks - onMessageDelivered!"));
}

// A nullopt error means success, giving status 1 with STATE loginSuccess or logoutSuccess and an
// empty Exception. Any string, even an empty one, means failure with status 9, and that string
// becomes Exception.
TEST_F(PushPluginAdaptersTest, LoginAndLogoutOutcomesGiveTheStateDictionary) {
    // A pushed-message listener is registered first, under an id the test never reads.
    driver_.execute("setOnMessageArrivedListenerForLogin", ordered_json::array(), "unused");
    // Outcomes are answered on these ids, so they are set before any callback fires.
    plugin_->setLoginCallbackId("login");
    plugin_->setLogoutCallbackId("logout");
    plugin_->loginPushServiceCallback(std::nullopt);
    plugin_->loginPushServiceCallback("");  // an empty error text is still an error
    plugin_->logoutPushServiceCallback(std::nullopt);
    plugin_->logoutPushServiceCallback("Unsubscribe failed");
    // Success answers are compared with true as their last argument to result, and failures with
    // false, exactly as given.
    EXPECT_EQ(driver_.waitForResults("login", 2),
              (std::vector<ordered_json>{result(1, {{"STATE", "loginSuccess"}, {"Exception", ""}}, true),
                                         result(9, {{"STATE", "loginfailure"}, {"Exception", ""}}, false)}));
    EXPECT_EQ(driver_.waitForResults("logout", 2),
              (std::vector<ordered_json>{
                  result(1, {{"STATE", "logoutSuccess"}, {"Exception", ""}}, true),
                  result(9, {{"STATE", "logoutfailure"}, {"Exception", "Unsubscribe failed"}}, false)}));
    EXPECT_TRUE(log_.contains("loginPushServiceCallback :"));
    EXPECT_TRUE(log_.contains("logoutPushServiceCallback :Unsubscribe failed"));
}

// Every pushed message, whatever its text, gives two plays, one notification and one page answer.
// The notification's alertBody is content only when the payload is an object whose content is a
// string; otherwise it is empty. The page gets the payload text, with the undecodable 0xFF byte
// replaced by the three bytes shown.
TEST_F(PushPluginAdaptersTest, EveryPushedMessageReachesThePageWithSoundNotificationAndVibration) {
    // Only the later "pushed" registration receives messages; "old" keeps just its own command's
    // answer.
    driver_.execute("setOnMessageArrivedListenerForLogin", ordered_json::array(), "old");
    driver_.execute("setOnMessageArrivedListenerForLogin", ordered_json::array(), "pushed");
    struct Case {
        std::string payload;
        std::string alertBody;
        std::string pagePayload;
    };
    const std::string json = R"({"content":"Hello","messageId":"m1"})";
    const std::vector<Case> cases{
        {json, "Hello", json},
        {R"({"content":"中文"})", "中文", R"({"content":"中文"})"},
        {"not json", "", "not json"},
        {"", "", ""},
        {R"({"content":42})", "", R"({"content":42})"},
        {R"("content")", "", R"("content")"},
        // Neither an array top level nor undecodable bytes lose the message.
        {R"([{"content":"Hello"}])", "", R"([{"content":"Hello"}])"},
        {"\xFF{\"content\":\"x\"}", "", "\xEF\xBF\xBD{\"content\":\"x\"}"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& [payload, alertBody, pagePayload] = cases[index];
        SCOPED_TRACE(pagePayload);
        // The baselines are reset for each case, so newPlays and newPresented see this message
        // alone.
        playsBefore_ = AudioServices::plays().size();
        presentedBefore_ = Application::shared().presentedLocalNotifications().size();
        // Taken before the push, so the check on fireDate shows it is set at or after the
        // message's arrival, with no repeat.
        const auto before = std::chrono::system_clock::now();

        plugin_->messagePushServiceCallback(arrived("TAVIO/App/USERS/u/", payload, 2));

        EXPECT_EQ(newPlays(), (std::vector<AudioServices::Play>{{1007, false, {}}, {4095, true, {}}}));
        ASSERT_TRUE(waitUntil([&] { return newPresented().size() == 1; }));
        const auto notification = newPresented()[0];
        EXPECT_EQ(notification.alertBody, alertBody);
        EXPECT_EQ(notification.soundName, "UILocalNotificationDefaultSoundName");
        ASSERT_TRUE(notification.fireDate);
        EXPECT_GE(*notification.fireDate, before);
        EXPECT_EQ(notification.repeatInterval, platform::uikit::CalendarUnitNone);

        // After the listener command's own answer.
        const auto results = driver_.waitForResults("pushed", index + 2);
        ASSERT_EQ(results.size(), index + 2);
        EXPECT_EQ(results.back(), result(1,
                                         {{"destinationName", "TAVIO/App/USERS/u/"}, {"payload", pagePayload},
                                          {"qos", 2}, {"retained", false}, {"duplicate", false}},
                                         true));
    }
    EXPECT_EQ(driver_.resultsFor("old").size(), 1u) << "only its own answer";
    // A non-retained message logs topic, QoS and payload with no [retained] suffix.
    EXPECT_TRUE(log_.contains("-[TavioPushMessagePlugin messagePushServiceCallback:]:554 - [TAVIO/App/USERS/u/ QoS:2] " +
                              json));
    // The failure log line must be absent, so no message failed to reach the page.
    EXPECT_FALSE(log_.contains("-[TavioPushMessagePlugin messagePushServiceCallback:]:583 - 消息到达返回js失败"));
}

// With no listener registered, the pushed message is still sent to the page, under no callback id.
// Its retained flag sits inside the result's "message" object.
TEST_F(PushPluginAdaptersTest, APushedMessageBeforeAnyListenerIsSentWithNoCallbackId) {
    plugin_->messagePushServiceCallback(arrived("t", "x", 0, true));
    const auto results = driver_.waitForResults(std::nullopt);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["message"]["retained"], true);
    EXPECT_TRUE(log_.contains("-[TavioPushMessagePlugin messagePushServiceCallback:]:554 - [t QoS:0] x [retained]"));
}

}  // namespace
}  // namespace plugin_test
