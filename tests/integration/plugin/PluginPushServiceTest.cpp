// The push login, pushed messages and logout through the plug-in's actions, against a real
// mosquitto with a test push server listening on "TAVIO/#".
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"
#include "mqtt/MqttClient.h"
#include "platform/audio/AudioServices.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/uikit/Application.h"
#include "tests/integration/downloader/HttpTestServer.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"
#include "tests/support/WirePublisher.h"
#include "tests/support/WireSubscriber.h"
#include "tests/support/PushPluginDriver.h"

namespace plugin_test {
namespace {

using tavio::test::MosquittoBroker;
using tavio::test::WireSubscriber;

// JSON null used for the connect action's positional arguments that the page-client case leaves
// empty.
const ordered_json null = nullptr;

// Builds the message object that sendInfo takes: the topic and payload given, with QoS 1 and the
// retained and duplicate flags false. These are the same member names that a pushed message
// carries in the "pushed" results.
ordered_json outgoing(const std::string& topic, const std::string& payload) {
    return {{"destinationName", topic}, {"payload", payload}, {"qos", 1}, {"retained", false}, {"duplicate", false}};
}

// Each case runs in its own process: the push service is a process-wide singleton.
class PluginPushServiceTest : public ::testing::Test {
protected:
    // The static flag lives for the whole process, so only the first case to run in a process gets
    // past it. Any later case in the same process is skipped, because it would otherwise inherit
    // the singleton's connection and stored login.
    void SetUp() override {
        static bool processUsed = false;
        if (processUsed) GTEST_SKIP() << "each push case needs its own process (run through ctest)";
        processUsed = true;
    }

    // Writes Info.plist and TavioSDK.plist into a bundle inside the temp folder, then makes that
    // bundle the main bundle and points the sandbox home beside it. With withServer false the
    // plist has no server entry, so a login has nothing to connect to. appName lets a case put a
    // wildcard into the application name. Each case calls this before its first action.
    void prepareBundle(bool withServer = true, const std::string& appName = "TestApp") {
        namespace fs = std::filesystem;
        const fs::path bundle = folder_ / "Test.app";
        fs::create_directories(bundle);
        ASSERT_TRUE(platform::foundation::PropertyList::writeFileAtomically(
            bundle / "Info.plist", {{"CFBundleIdentifier", "com.example.plugintest"}, {"CFBundleVersion", "1"}}));
        ordered_json config = {{"TavioAPPName", appName}, {"SDK_Version", "1.0"}};
        // The server entry is the running broker's host and port joined by a colon.
        if (withServer) config["TavioSDK_Push_PlugIn_ServerURL"] = broker_.host() + ":" + std::to_string(broker_.port());
        ASSERT_TRUE(platform::foundation::PropertyList::writeFileAtomically(bundle / "TavioSDK.plist", config));
        platform::foundation::Bundle::setMainBundlePath(bundle);
        platform::foundation::Sandbox::setHome(folder_ / "home");
    }

    // The page's usual start: the message listener, then the login, answered once subscribed.
    void loginAs(const std::string& user) {
        // The listener is registered before the login so that it catches every pushed message. Its
        // results start with one entry before any message arrives, so the first message is at
        // index 1.
        driver_.execute("setOnMessageArrivedListenerForLogin", ordered_json::array(), "pushed");
        // The login is answered only after its connection has subscribed. Exactly one loginSuccess
        // result, with an empty Exception, is expected under "login".
        driver_.execute("loginPushService", {user}, "login");
        EXPECT_EQ(driver_.waitForResults("login"),
                  std::vector<ordered_json>{result(1, {{"STATE", "loginSuccess"}, {"Exception", ""}}, true)});
    }

    // A login as the same user again, answered once its connection has subscribed.
    void loginAgainAs(const std::string& user) {
        // Waits up to 60s because the new login has to bring up and subscribe its own connection
        // for the same user.
        driver_.execute("loginPushService", {user}, "relogin");
        EXPECT_EQ(driver_.waitForResults("relogin", 1, 60s),
                  std::vector<ordered_json>{result(1, {{"STATE", "loginSuccess"}, {"Exception", ""}}, true)});
    }

    // Reads the whole broker log on each call. A mosquitto "already connected" line would mean
    // that a second connection with the same client id pushed an earlier one off.
    bool brokerLogMentions(const std::string& text) const {
        std::ifstream log(broker_.logFile());
        std::stringstream content;
        content << log.rdbuf();
        return content.str().find(text) != std::string::npos;
    }

    // The handle under which the plug-in is expected to file the push client: the broker address
    // plus the service's hashed client id. "?" stands in when no id exists yet, so that a
    // comparison against it fails visibly instead of matching.
    std::string pushHandle() const {
        const auto service = TavioSDK_MQTT_PushService::sharedMessenger();
        return "tcp://127.0.0.1:" + std::to_string(broker_.port()) + ":" + service->md5clientID().value_or("?");
    }

    // One downloadNoitces call per download, each for a file the server trickles out.
    void startTrickleDownloads(const tavio::test::HttpTestServer& server, std::size_t downloads) {
        // The attachments folder under the sandbox home is created before any download is started.
        std::filesystem::create_directories(folder_ / "home/Library/Application Support/www/default/images/data/attachments");
        // Each download gets its own trickle URL and its own callback id, "download<i>".
        // expectDownloadsRunningUntilTheServerGoes looks these ids up later.
        for (std::size_t i = 0; i < downloads; ++i) {
            driver_.executeDownloader("downloadNoitces", {server.url("/trickle/" + std::to_string(i) + ".png")},
                                      "download" + std::to_string(i));
        }
    }

    // Pushes QoS 1 messages to alice; true once every one of them has its receipt.
    bool receiptsArriveFor(std::size_t pushes, std::chrono::seconds within) {
        std::vector<std::string> payloads;
        // Each payload carries its own messageId, "m0" to "m199" for 200 pushes, so every receipt
        // answers a different message.
        for (std::size_t i = 0; i < pushes; ++i) payloads.push_back(R"({"content":"n","messageId":"m)" + std::to_string(i) + R"("})");
        tavio::test::wirePublishLines(broker_, "TAVIO/TestApp/USERS/alice/inbox", payloads, 1);
        // Counts the receipts on TAVIO/CONFIRM, and passes once at least as many have arrived as
        // messages were pushed.
        const bool arrived = waitUntil([&] { return pushServer_.messagesOn("TAVIO/CONFIRM").size() >= pushes; }, within);
        // On timeout the failure shows how many receipts did arrive, for example "150 receipts of
        // 200".
        if (!arrived) ADD_FAILURE() << pushServer_.messagesOn("TAVIO/CONFIRM").size() << " receipts of " << pushes;
        return arrived;
    }

    // None of the downloads has ended; once the server goes, each is answered.
    void expectDownloadsRunningUntilTheServerGoes(std::unique_ptr<tavio::test::HttpTestServer>& server,
                                                  std::size_t downloads) {
        // No download has answered yet: each file is still trickling in while the pushes and
        // receipts went through.
        for (std::size_t i = 0; i < downloads; ++i) {
            EXPECT_TRUE(driver_.messagesFor("download" + std::to_string(i)).empty()) << "download " << i << " ended";
        }
        // Destroying the server cuts every trickling transfer. After that each download must
        // answer within 30s, which shows that every one of them was still alive rather than stuck.
        server.reset();
        for (std::size_t i = 0; i < downloads; ++i) {
            EXPECT_TRUE(waitUntil([&] { return !driver_.messagesFor("download" + std::to_string(i)).empty(); }, 30s));
        }
    }

    // Members are built in declaration order and torn down in reverse. The broker comes first
    // because pushServer_ connects to it during construction, and driver_ goes away before the
    // broker does.
    MosquittoBroker broker_;
    tavio::test::TempDir folder_;
    // Stands in for the push server: it records the login, receipt and logout announcements that
    // the service publishes under TAVIO/.
    WireSubscriber pushServer_{broker_, {"TAVIO/#"}};
    // Captures the console log lines that the cases search, for example for the receipt line or
    // "loginPushService error".
    platform::foundation::ConsoleLog::Capture log_;
    PushPluginDriver driver_;
};

TEST_F(PluginPushServiceTest, LoginPushedMessagesReceiptsTopicActionsAndLogout) {
    prepareBundle();
    loginAs("alice");
    const auto service = TavioSDK_MQTT_PushService::sharedMessenger();
    // The plug-in files the push client under the handle built from the broker port and the hashed
    // client id.
    EXPECT_EQ(driver_.plugin()->clientHandle(), pushHandle());
    // The plug-in's static lookup by that handle yields the service's own client object.
    EXPECT_EQ(TavioPushMessagePlugin::clientForHandle(pushHandle()), service->client());
    ASSERT_TRUE(pushServer_.waitForTopic("TAVIO/LOGIN"));

    const std::string payload = R"({"content":"Hello","messageId":"m1"})";
    // Plays recorded before the push are counted, so the checks below index only the plays that
    // this message caused.
    const auto playsBefore = platform::audio::AudioServices::plays().size();
    // Published at QoS 2, and the pushed result below reports qos 2.
    tavio::test::wirePublish(broker_, "TAVIO/TestApp/USERS/alice/inbox", payload, 2);
    const auto pushed = driver_.waitForResults("pushed", 2);
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[1], result(1,
                                {{"destinationName", "TAVIO/TestApp/USERS/alice/inbox"}, {"payload", payload},
                                 {"qos", 2}, {"retained", false}, {"duplicate", false}},
                                true));
    // The receipt for the pushed message names its messageId, m1.
    const auto receipt = pushServer_.waitForTopic("TAVIO/CONFIRM");
    ASSERT_TRUE(receipt);
    EXPECT_NE(receipt->text().find(R"("messageId":"m1")"), std::string::npos) << receipt->text();
    const auto plays = platform::audio::AudioServices::plays();
    // The message causes at least two new plays: the first with sound 1007, the next with
    // vibration.
    ASSERT_GE(plays.size(), playsBefore + 2);
    EXPECT_EQ(plays[playsBefore].sound, 1007u);
    EXPECT_TRUE(plays[playsBefore + 1].vibrates);
    // A local notification is presented whose alert body is the message's "content" member,
    // "Hello".
    ASSERT_TRUE(waitUntil([] {
        const auto presented = platform::uikit::Application::shared().presentedLocalNotifications();
        return !presented.empty() && presented.back().alertBody == "Hello";
    }));

    // The topic and send actions act on the push service's connection.
    driver_.execute("subscribeTopic", {"extra/#", 1, {{"why", "extra"}}}, "subscribeTopic");
    // Subscribe is answered once, echoing the invocationContext that was passed in.
    EXPECT_EQ(driver_.waitForResults("subscribeTopic"),
              std::vector<ordered_json>{result(1, {{"invocationContext", {{"why", "extra"}}}}, false)});
    // A message on the extra topic reaches the same "pushed" listener as its third result. This
    // shows that the subscribe went over the push service's connection.
    tavio::test::wirePublish(broker_, "extra/1", std::string("plain"), 0);
    ASSERT_EQ(driver_.waitForResults("pushed", 3).size(), 3u);
    EXPECT_EQ(driver_.resultsFor("pushed")[2]["message"]["payload"], "plain");

    WireSubscriber peer(broker_, {"out"});
    // sendInfo is answered "OK" right away, so resultsFor is read without waiting.
    driver_.execute("sendInfo", {outgoing("out", "中文"), {}}, "sendInfo");
    EXPECT_EQ(driver_.resultsFor("sendInfo"), std::vector<ordered_json>{result(1, "OK", false)});
    const auto onWire = peer.waitForTopic("out");
    ASSERT_TRUE(onWire);
    // "中文" is two characters of three UTF-8 bytes each, so six bytes must arrive on the wire.
    EXPECT_EQ(onWire->payload.size(), 6u);

    driver_.execute("unsubscribeTopic", {"extra/#", "done"}, "unsubscribeTopic");
    EXPECT_EQ(driver_.waitForResults("unsubscribeTopic"),
              std::vector<ordered_json>{result(1, {{"invocationContext", "done"}}, false)});

    // The push service's client keeps its own callbacks: a page listener is answered, not recorded.
    driver_.execute("setOnMessageArrivedCallback", {pushHandle()}, "not-recorded");
    EXPECT_EQ(driver_.resultsFor("not-recorded"), std::vector<ordered_json>{result(0, "No result", true)});

    driver_.execute("logoutPushService", ordered_json::array(), "logout");
    EXPECT_EQ(driver_.waitForResults("logout"),
              std::vector<ordered_json>{result(1, {{"STATE", "logoutSuccess"}, {"Exception", ""}}, true)});
    const auto announcement = pushServer_.waitForTopic("TAVIO/LOGOUT");
    ASSERT_TRUE(announcement);
    // The logout announcement names the user who logged out.
    EXPECT_NE(announcement->text().find(R"("userName":"alice")"), std::string::npos);
    EXPECT_EQ(driver_.resultsFor("not-recorded").size(), 1u);
}

TEST_F(PluginPushServiceTest, EverySendAnsweredOkBeforeALoginAsTheSameUserIsDelivered) {
    prepareBundle();
    loginAs("alice");
    WireSubscriber peer(broker_, {"burst/#"});
    // 100 sends followed by a login as the same user, issued together as one burst. The login
    // therefore lands while sends are still queued on the connection it replaces.
    constexpr int count = 100;
    std::vector<std::tuple<std::string, ordered_json, std::string>> burst;
    for (int i = 0; i < count; ++i) {
        burst.emplace_back("sendInfo", ordered_json{outgoing("burst/t", std::to_string(i)), {}},
                           "send" + std::to_string(i));
    }
    burst.emplace_back("loginPushService", ordered_json{"alice"}, "relogin");

    driver_.executeBurst(std::move(burst));

    // Each send is answered OK at once, before the relogin's answer is awaited.
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(driver_.resultsFor("send" + std::to_string(i)), std::vector<ordered_json>{result(1, "OK", false)});
    }
    EXPECT_EQ(driver_.waitForResults("relogin", 1, 60s),
              std::vector<ordered_json>{result(1, {{"STATE", "loginSuccess"}, {"Exception", ""}}, true)});
    // Once nothing new is queued, the library sends one in-flight window (10) per second.
    EXPECT_TRUE(peer.waitForCount(count, 45s)) << peer.messages().size() << " of " << count;
    // A set of payload texts: 100 distinct entries means each of the payloads "0" to "99" reached
    // the peer.
    std::set<std::string> distinct;
    for (const auto& message : peer.messages()) distinct.insert(message.text());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count));
    // No "already connected" in the broker log: the old and new connections never overlapped under
    // one client id.
    EXPECT_FALSE(brokerLogMentions("already connected"));
}

TEST_F(PluginPushServiceTest, EveryReceiptTheServiceSentBeforeALoginAsTheSameUserReachesTheBroker) {
    prepareBundle();
    // What the service sends, apart from the flood of pushes.
    WireSubscriber sent(broker_, {"TAVIO/CONFIRM", "TAVIO/LOGIN"});
    loginAs("alice");
    ASSERT_TRUE(pushServer_.waitForTopic("TAVIO/LOGIN"));

    // A server pushing fast enough that receipts are in flight when the login comes.
    const auto pusher = MqttClient::create()->initWithHost(MosquittoBroker::host(), broker_.port(), "pusher");
    ConnectOptions options;
    options.setTimeout(5);
    options.setCleanSession(true);
    struct Unheard : InvocationComplete {};
    pusher->connectWithOptions(options, {}, std::make_shared<Unheard>());
    ASSERT_TRUE(waitUntil([&] { return pusher->isConnected(); }));
    // 1000 pushes at QoS 0 to alice's inbox, each with a numeric messageId.
    constexpr int count = 1000;
    for (int i = 0; i < count; ++i) {
        const std::string payload = R"({"content":"n","messageId":)" + std::to_string(i) + "}";
        pusher->send(*MqttMessage::initWithMqttMessage("TAVIO/TestApp/USERS/alice/inbox", payload.data(),
                                                       static_cast<std::int32_t>(payload.size()), 0, false, false),
                     {}, nullptr);
    }
    // Waits for more than 250 pushed messages (count / 4), 251 results counting the listener's
    // first entry. Receipts are then already flowing when the second login starts.
    ASSERT_GT(driver_.waitForResults("pushed", 1 + count / 4, 30s).size(), static_cast<std::size_t>(count / 4));

    loginAgainAs("alice");

    // Each send the library took is logged as taken; each of them reaches the broker: the
    // receipts and the two login announcements.
    const auto taken = [&] {
        const auto lines = log_.lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("发送回执成功 - onSuccess") != std::string::npos;
        }));
    };
    const auto arrived = [&] { return sent.messages().size(); };
    // Passes once every accepted send has arrived and both login announcements have reached the
    // push server. On timeout the failure shows both counts.
    EXPECT_TRUE(waitUntil([&] { return arrived() == taken() && pushServer_.messagesOn("TAVIO/LOGIN").size() == 2; },
                          30s))
        << arrived() << " arrived of " << taken() << " taken";
    // More than 250 receipts reached the push server.
    EXPECT_GT(pushServer_.messagesOn("TAVIO/CONFIRM").size(), static_cast<std::size_t>(count / 4));
    EXPECT_FALSE(brokerLogMentions("already connected"));
}

TEST_F(PluginPushServiceTest, APageClientAndThePushClientEachGetTheirOwnMessages) {
    prepareBundle();
    loginAs("bob");
    // The page client connects after the push login.
    const auto handle = driver_.getClient(MosquittoBroker::host(), broker_.port());
    // The page listener is set before connect, so it catches the page topic's messages under
    // "page".
    driver_.execute("setOnMessageArrivedCallback", {handle}, "page");
    driver_.execute("connect", {handle, 1, true, null, null, 60, null, 0, null, {}}, "connect");
    // Connect and subscribe are each awaited before publishing; status 1 is success.
    ASSERT_EQ(driver_.waitForResults("connect").at(0)["status"], 1);
    driver_.execute("subscribe", {handle, "page/#", 0, {}}, "subscribe");
    ASSERT_EQ(driver_.waitForResults("subscribe").at(0)["status"], 1);

    // One message on the page's topic and one on bob's user topic.
    tavio::test::wirePublish(broker_, "page/1", std::string("for the page"), 0);
    tavio::test::wirePublish(broker_, "TAVIO/TestApp/USERS/bob/x", std::string(R"({"content":"for bob"})"), 0);
    // Each listener gets exactly its own message at index 1.
    ASSERT_EQ(driver_.waitForResults("page", 2).size(), 2u);
    ASSERT_EQ(driver_.waitForResults("pushed", 2).size(), 2u);
    EXPECT_EQ(driver_.resultsFor("page")[1]["message"]["payload"], "for the page");
    EXPECT_EQ(driver_.resultsFor("pushed")[1]["message"]["payload"], R"({"content":"for bob"})");
    // Pauses 200ms, then checks that neither count has grown, so neither client also received the
    // other's message.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(driver_.resultsFor("page").size(), 2u);
    EXPECT_EQ(driver_.resultsFor("pushed").size(), 2u);
}

TEST_F(PluginPushServiceTest, ALoginThatCannotStartIsOnlyLogged) {
    // No server entry in the configuration, so the login has nothing to connect to.
    prepareBundle(/*withServer=*/false);
    // The login gives no immediate answer; the failure shows only as a logged error.
    EXPECT_TRUE(driver_.execute("loginPushService", {"carol"}, "login").empty());
    EXPECT_TRUE(log_.contains("loginPushService error"));
    // No push client is filed for the plug-in after the failed login.
    EXPECT_EQ(driver_.plugin()->clientHandle(), std::nullopt);
    // Without a filed push client the topic actions make no request.
    EXPECT_TRUE(driver_.execute("subscribeTopic", {"t", 0, {}}, "subscribeTopic").empty());
    // Gives any late answer 200ms to arrive before checking that none came.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(driver_.resultsFor("login").empty());
    EXPECT_TRUE(driver_.resultsFor("subscribeTopic").empty());
}

// A name that would turn the user's topic into a wildcard, or cut it, is refused like any
// ill-formed argument, before the push service is asked; a name with "/" is taken as it is.
TEST_F(PluginPushServiceTest, AUserNameHoldingAWildcardOrAZeroByteIsRefused) {
    prepareBundle();
    // Built from a pointer and a length so that the string keeps its zero byte: "al", zero, "ice",
    // six bytes.
    const std::vector<std::string> names{"+", "#", "a+b", "team/#", std::string("al\0ice", 6)};
    for (std::size_t index = 0; index < names.size(); ++index) {
        SCOPED_TRACE(index);
        // Each bad name gets one immediate answer with status 9 and the refusal text.
        const auto messages = driver_.execute("loginPushService", {names[index]}, "bad" + std::to_string(index));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0]["result"],
                  result(9, "loginPushService: argument 0 (user name) must not hold '+', '#' or a zero byte", false));
    }
    // After all five refusals nothing has been set: no login callback, no handle, no client id, no
    // connection.
    const auto service = TavioSDK_MQTT_PushService::sharedMessenger();
    EXPECT_EQ(driver_.plugin()->loginCallbackId(), std::nullopt);
    EXPECT_EQ(driver_.plugin()->clientHandle(), std::nullopt);
    EXPECT_EQ(service->md5clientID(), std::nullopt);
    EXPECT_FALSE(service->client()->isConnected());

    // A name with "/" is accepted as it is, and the user topic gains an extra level.
    loginAs("team/alice");
    EXPECT_EQ(service->TopicPushService(), "TAVIO/TestApp/USERS/team/alice/#");
    const auto announcement = pushServer_.waitForTopic("TAVIO/LOGIN");
    ASSERT_TRUE(announcement);
    EXPECT_NE(announcement->text().find(R"("userName":"team/alice")"), std::string::npos);
}

// "TAVIO/TestApp/USERS/" and "/#" take 22 bytes; the rest of the 65,535 is the name's, in
// UTF-8 bytes.
TEST_F(PluginPushServiceTest, AUserNameThatMakesTheUserTopicTooLongIsRefused) {
    prepareBundle();
    std::string twoByteNameTooLong;
    // 32757 two-byte characters make 65514 bytes. Adding the 22 bytes around the name gives 65536,
    // one over the limit.
    for (int i = 0; i < 32757; ++i) twoByteNameTooLong += "\xc3\xa9";
    // 65514 ASCII letters also make a 65536-byte topic. 200000 letters test a name far past the
    // limit.
    const std::vector<std::string> names{std::string(65514, 'A'), twoByteNameTooLong, std::string(200000, 'A')};
    for (std::size_t index = 0; index < names.size(); ++index) {
        SCOPED_TRACE(index);
        const auto messages = driver_.execute("loginPushService", {names[index]}, "long" + std::to_string(index));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0]["result"],
                  result(9, "loginPushService: the user's topic would be longer than 65,535 bytes", false));
    }
    const auto service = TavioSDK_MQTT_PushService::sharedMessenger();
    EXPECT_EQ(driver_.plugin()->loginCallbackId(), std::nullopt);
    EXPECT_EQ(driver_.plugin()->clientHandle(), std::nullopt);
    EXPECT_EQ(service->md5clientID(), std::nullopt);
    EXPECT_FALSE(service->client()->isConnected());

    // 65513 + 22 = 65535 bytes, the longest topic that is accepted.
    const std::string longest(65513, 'A');
    loginAs(longest);
    EXPECT_EQ(service->TopicPushService(), "TAVIO/TestApp/USERS/" + longest + "/#");
    EXPECT_TRUE(pushServer_.waitForTopic("TAVIO/LOGIN"));
}

TEST_F(PluginPushServiceTest, AnApplicationNameHoldingAWildcardRefusesTheLogin) {
    // A wildcard in the application name refuses the login with its own message, and again nothing
    // is stored or connected.
    prepareBundle(/*withServer=*/true, "Test+App");
    const auto messages = driver_.execute("loginPushService", {"alice"}, "login");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["result"],
              result(9, "loginPushService: the application name must not hold '+', '#' or a zero byte", false));
    const auto service = TavioSDK_MQTT_PushService::sharedMessenger();
    EXPECT_EQ(driver_.plugin()->clientHandle(), std::nullopt);
    EXPECT_EQ(service->md5clientID(), std::nullopt);
    EXPECT_FALSE(service->client()->isConnected());
}

// Downloads that trickle in take every thread the global queue started with; the push login
// and its receipts must not wait behind them.
TEST_F(PluginPushServiceTest, PushesAreConfirmedWhileSlowDownloadsHoldTheBackgroundThreads) {
    prepareBundle();
    auto server = std::make_unique<tavio::test::HttpTestServer>();
    // At least 4, or the hardware thread count when that is higher.
    const std::size_t startingThreads = std::max(4u, std::thread::hardware_concurrency());
    // Four more downloads than starting threads and never fewer than 16, so some downloads queue.
    // With 8 hardware threads that is 8 starting threads and 16 downloads; with 32 it is 32 and
    // 36.
    const std::size_t downloads = std::max<std::size_t>(16, startingThreads + 4);
    startTrickleDownloads(*server, downloads);
    // Waits until at least the starting threads are all tied up in requests.
    ASSERT_TRUE(waitUntil([&] { return server->requests().size() >= startingThreads; }, 10s));

    loginAs("alice");
    EXPECT_TRUE(receiptsArriveFor(200, 30s));
    // All downloads eventually reach the server.
    EXPECT_TRUE(waitUntil([&] { return server->requests().size() == downloads; }, 10s));
    expectDownloadsRunningUntilTheServerGoes(server, downloads);
}

// Downloads that trickle in without end fill every thread the background queue may grow to, and
// more wait for one; the push login and its receipts still go on as with none.
TEST_F(PluginPushServiceTest, ALoginAndItsReceiptsAreAnsweredWhileEightySlowDownloadsRun) {
    prepareBundle();
    auto server = std::make_unique<tavio::test::HttpTestServer>();
    constexpr std::size_t downloads = 80;
    startTrickleDownloads(*server, downloads);
    // The smaller of 80 and the queue's thread limit: that many downloads can hold a thread at
    // once.
    const std::size_t running = std::min(downloads, platform::dispatch::GlobalQueue::kThreadLimit);
    ASSERT_TRUE(waitUntil([&] { return server->requests().size() >= running; }, 20s))
        << server->requests().size() << " downloads started";

    // The login is spelled out rather than done through loginAs, so that it gets a 10s limit on
    // its answer.
    driver_.execute("setOnMessageArrivedListenerForLogin", ordered_json::array(), "pushed");
    driver_.execute("loginPushService", {"alice"}, "login");
    EXPECT_EQ(driver_.waitForResults("login", 1, 10s),
              std::vector<ordered_json>{result(1, {{"STATE", "loginSuccess"}, {"Exception", ""}}, true)});
    // The receipts for 200 pushes must arrive within 15s even with every background thread
    // occupied.
    EXPECT_TRUE(receiptsArriveFor(200, 15s));
    expectDownloadsRunningUntilTheServerGoes(server, downloads);
}

}  // namespace
}  // namespace plugin_test
