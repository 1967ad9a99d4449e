// The push login against a real broker: what the push server sees on "TAVIO/LOGIN", what the
// login stores, and logins that cannot start.
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "TavioSDK_MQTT_PushService/Application.h"
#include "mqtt/MqttClient.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/integration/push/PushTestSupport.h"

namespace push_test {
namespace {

const std::string kToken = "0a1b2c3d 4e5f6071 8293a4b5 c6d7e8f9 00112233 44556677 8899aabb ccddeeff";

TEST_F(PushServiceTest, LoginSubscribesAnnouncesAllSixMembersAndReportsSuccess) {
    prepare();
    const auto client = service()->loginPushService("alice", std::nullopt);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client, service()->client());
    EXPECT_EQ(client->hostNames(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(client->ports(), std::vector<std::int32_t>{broker_.port()});

    ASSERT_EQ(host_->waitFor("login").size(), 1u);
    EXPECT_EQ(host_->calls("login")[0].text, std::nullopt);

    const auto announcement = pushServer_->waitForTopic("TAVIO/LOGIN");
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->qos, 0);
    EXPECT_FALSE(announcement->retained);
    EXPECT_EQ(announcement->text(),
              "{" + clientAndDevice() +
                  R"(,"userName":"alice","appName":"TestApp","deviceType":"IOS","deviceToken":")" + kToken + R"("})");

    const auto clientId = service()->md5clientID();
    ASSERT_TRUE(clientId);
    EXPECT_EQ(clientId->size(), 16u);
    EXPECT_EQ(clientId->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(client->clientId(), *clientId);
    EXPECT_EQ(service()->TopicPushService(), "TAVIO/TestApp/USERS/alice/#");
    EXPECT_EQ(storedDefault("hosts"), "127.0.0.1");
    EXPECT_EQ(storedDefault("port"), std::to_string(broker_.port()));
    EXPECT_EQ(storedDefault("clientId"), clientId);
    EXPECT_EQ(storedDefault("username"), "alice");
    EXPECT_TRUE(log_.contains("TopicPushService :TAVIO/TestApp/USERS/alice/#"));
    EXPECT_TRUE(log_.contains(" host=127.0.0.1, port=" + std::to_string(broker_.port()) + ", clientId=" + *clientId));
    EXPECT_TRUE(log_.contains("-[ConnectBeforeLoginCallbacks onSuccess:]:239 高级接口连接成功 开始订阅公共主题"));
    EXPECT_TRUE(log_.contains("tokenid:" + kToken));
    EXPECT_TRUE(waitForLogCount("发送回执成功 - onSuccess", 1));
}

// One port after several hosts serves every host, so the login goes on to the next host when
// the first refuses: nothing listens on 127.0.0.2, the broker on 127.0.0.1.
TEST_F(PushServiceTest, OnePortServesEveryHostSoALoginFailsOverToTheNext) {
    BundleSettings settings;
    settings.serverUrl = "127.0.0.2,127.0.0.1:{port}";
    prepare(settings);
    const auto client = service()->loginPushService("alice", std::nullopt);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->hostNames(), (std::vector<std::string>{"127.0.0.2", "127.0.0.1"}));
    EXPECT_EQ(client->ports(), (std::vector<std::int32_t>{broker_.port(), broker_.port()}));

    const auto logins = host_->waitFor("login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].text, std::nullopt);
    EXPECT_TRUE(pushServer_->waitForTopic("TAVIO/LOGIN"));
    EXPECT_EQ(storedDefault("hosts"), "127.0.0.2");
    EXPECT_EQ(storedDefault("port"), std::to_string(broker_.port()));
}

// The password goes to the broker only: nothing about it reaches the user defaults or the disk.
TEST_F(PushServiceTest, LoginKeepsThePasswordOffTheDisk) {
    prepare();
    auto& defaults = platform::foundation::UserDefaults::standard();
    defaults.setObject("password", "earlier value");
    ASSERT_NE(service()->loginPushService("alice", "s3cret-pass", "127.0.0.1", broker_.port()), nullptr);
    ASSERT_EQ(host_->waitFor("login").size(), 1u);

    EXPECT_EQ(storedDefault("password"), "earlier value");
    ASSERT_TRUE(defaults.synchronize());
    std::ifstream file(platform::foundation::UserDefaults::preferencesPath(), std::ios::binary);
    const std::string stored{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(stored.find("alice"), std::string::npos);
    EXPECT_EQ(stored.find("s3cret-pass"), std::string::npos);
}

struct PrefixCase {
    const char* name;
    BundleSettings bundle;
    std::optional<std::string> user;
    const char* topic;
    const char* membersAfterDevice;  // what follows "clientId" and "deviceId"
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class LoginAnnouncementPrefix : public PushServiceTest, public ::testing::WithParamInterface<PrefixCase> {};

// An absent value ends the announcement there, even when later members have values; the topic
// shows "(null)" for an absent name.
TEST_P(LoginAnnouncementPrefix, StopsAtTheFirstAbsentValue) {
    const PrefixCase& c = GetParam();
    prepare(c.bundle);
    ASSERT_NO_FATAL_FAILURE(loginAndWait(c.user));
    EXPECT_EQ(service()->TopicPushService(), c.topic);
    const auto announcement = pushServer_->waitForTopic("TAVIO/LOGIN");
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->text(), "{" + clientAndDevice() + c.membersAfterDevice + "}");
}

BundleSettings withoutToken() {
    BundleSettings settings;
    settings.deviceToken.reset();
    return settings;
}
BundleSettings withoutAppName() {
    BundleSettings settings;
    settings.appName.reset();
    return settings;
}
BundleSettings withShortToken() {
    BundleSettings settings;
    settings.deviceToken = "<";
    return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginAnnouncementPrefix,
    ::testing::Values(
        PrefixCase{"NoStoredToken", withoutToken(), "alice", "TAVIO/TestApp/USERS/alice/#",
                   R"(,"userName":"alice","appName":"TestApp","deviceType":"IOS")"},
        PrefixCase{"TokenTooShortForBrackets", withShortToken(), "alice", "TAVIO/TestApp/USERS/alice/#",
                   R"(,"userName":"alice","appName":"TestApp","deviceType":"IOS")"},
        PrefixCase{"NoApplicationName", withoutAppName(), "alice", "TAVIO/(null)/USERS/alice/#",
                   R"(,"userName":"alice")"},
        PrefixCase{"EmptyUserNameNeverGiven", {}, "", "TAVIO/TestApp/USERS/(null)/#", ""},
        PrefixCase{"AbsentUserName", {}, std::nullopt, "TAVIO/TestApp/USERS/(null)/#", ""},
        PrefixCase{
            "EscapedUserName",
            {},
            "a\"b\\c/d",
            "TAVIO/TestApp/USERS/a\"b\\c/d/#",
            R"(,"userName":"a\"b\\c/d","appName":"TestApp","deviceType":"IOS","deviceToken":"0a1b2c3d 4e5f6071 8293a4b5 c6d7e8f9 00112233 44556677 8899aabb ccddeeff")"}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });

// "TAVIO/TestApp/USERS/" and "/#" around the name take 22 bytes of the user's topic.
constexpr std::size_t kTopicAroundName = 22;

// A name of that many UTF-8 bytes: two-byte characters, and one ASCII letter for an odd count.
std::string twoByteName(std::size_t bytes) {
    std::string name;
    for (std::size_t i = 0; i < bytes / 2; ++i) name += "\xc3\xa9";
    if (bytes % 2) name += "A";
    return name;
}

// The longest user's topic the wire carries: the login goes through, its subscribe included.
TEST_F(PushServiceTest, AUserTopicOfExactly65535BytesLogsIn) {
    prepare();
    const std::string name = twoByteName(65535 - kTopicAroundName);
    ASSERT_NO_FATAL_FAILURE(loginAndWait(name));
    EXPECT_EQ(service()->TopicPushService(), userTopic(name) + "#");
    EXPECT_EQ(service()->TopicPushService()->size(), 65535u);
    EXPECT_TRUE(pushServer_->waitForTopic("TAVIO/LOGIN"));
}

struct RefusedLoginCase {
    const char* name;
    BundleSettings bundle;
    std::string user = "alice";
};

void PrintTo(const RefusedLoginCase& c, std::ostream* os) { *os << c.name; }

class RefusedLogin : public PushServiceTest, public ::testing::WithParamInterface<RefusedLoginCase> {};

// No usable server, or a name that would turn the user's topic into a wildcard, cut it at a
// zero byte or make it longer than the wire carries: nothing is stored, sent or connected.
TEST_P(RefusedLogin, ReturnsNoneAndTouchesNothing) {
    prepare(GetParam().bundle);
    EXPECT_EQ(service()->loginPushService(GetParam().user, std::nullopt), nullptr);
    for (const char* key : {"hosts", "port", "clientId", "username"})
        EXPECT_EQ(storedDefault(key), std::nullopt) << key;
    EXPECT_FALSE(service()->client()->isConnected());
    EXPECT_TRUE(service()->client()->hostNames().empty());
    EXPECT_EQ(service()->TopicPushService(), std::nullopt);
    EXPECT_EQ(service()->md5clientID(), std::nullopt);
}

BundleSettings serverUrl(std::optional<std::string> url) {
    BundleSettings settings;
    settings.serverUrl = std::move(url);
    return settings;
}
BundleSettings noConfigurationList() {
    BundleSettings settings;
    settings.writeTavioSdkList = false;
    return settings;
}
BundleSettings appName(std::string name) {
    BundleSettings settings;
    settings.appName = std::move(name);
    return settings;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedLogin,
                         ::testing::Values(RefusedLoginCase{"NoServerEntry", serverUrl(std::nullopt)},
                                           RefusedLoginCase{"HostWithoutPort", serverUrl("127.0.0.1")},
                                           RefusedLoginCase{"NoConfigurationList", noConfigurationList()},
                                           RefusedLoginCase{"UserNameIsPlus", {}, "+"},
                                           RefusedLoginCase{"UserNameIsHash", {}, "#"},
                                           RefusedLoginCase{"UserNameHoldsPlus", {}, "a+b"},
                                           RefusedLoginCase{"UserNameEndsInHash", {}, "team/#"},
                                           RefusedLoginCase{"UserNameHoldsZeroByte", {}, std::string("al\0ice", 6)},
                                           RefusedLoginCase{"ApplicationNameIsPlus", appName("+")},
                                           RefusedLoginCase{"ApplicationNameHoldsHash", appName("Test#App")},
                                           RefusedLoginCase{"UserTopicOneByteTooLong", {},
                                                            std::string(65536 - kTopicAroundName, 'A')},
                                           RefusedLoginCase{"UserTopicOneByteTooLongInTwoByteCharacters", {},
                                                            twoByteName(65536 - kTopicAroundName)},
                                           RefusedLoginCase{"ApplicationNameMakesTheUserTopicTooLong",
                                                            appName(std::string(65536, 'A'))}),
                         [](const ::testing::TestParamInfo<RefusedLoginCase>& info) {
                             return std::string(info.param.name);
                         });

// Each login connects a client of its own; under the same client id the broker ends the
// earlier session.
TEST_F(PushServiceTest, SecondLoginConnectsItsOwnClientAndTakesOverTheSession) {
    prepare();
    const auto first = service()->loginPushService("alice", std::nullopt);
    ASSERT_EQ(host_->waitFor("login").size(), 1u);
    const auto second = service()->loginPushService("bob", std::nullopt);
    EXPECT_NE(first, second);
    EXPECT_EQ(second, service()->client());
    ASSERT_EQ(host_->waitFor("login", 2).size(), 2u);
    EXPECT_TRUE(waitUntil([&] { return !first->isConnected(); }));

    EXPECT_EQ(service()->TopicPushService(), "TAVIO/TestApp/USERS/bob/#");
    EXPECT_EQ(storedDefault("username"), "bob");
    ASSERT_TRUE(pushServer_->waitFor(
        [](const auto& m) { return m.topic == "TAVIO/LOGIN" && m.text().find("\"bob\"") != std::string::npos; }));

    tavio::test::wirePublish(broker_, userTopic("bob") + "inbox", std::string(R"({"messageId":"b1"})"), 1);
    const auto receipt = pushServer_->waitForTopic("TAVIO/CONFIRM");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->text(),
              R"({"clientId":")" + *service()->md5clientID() + R"(","tokenId":"","userName":"bob","messageId":"b1"})");
}

// A message that arrived on a login that a newer one replaced is still confirmed: on the
// connection it came over, in the name of the user it was pushed to. The newer login here
// cannot connect, so a receipt sent on it would be lost.
TEST_F(PushServiceTest, AReceiptGoesOutOnTheLoginItsMessageArrivedOn) {
    prepare();
    std::mutex mutex;
    std::shared_ptr<MqttClient> alice;  // guarded by mutex
    std::thread newerLogin;             // guarded by mutex
    // The message is still being handled when the newer login takes over. (Its connect then
    // waits for the library, which waits for this handler.)
    host_->messageHandler = [&](const MqttMessage&) {
        {
            std::lock_guard lock(mutex);
            newerLogin = std::thread([&] {
                service()->loginPushService("bob", std::nullopt, "127.0.0.1", tavio::test::freeLoopbackPort());
            });
        }
        waitUntil([&] {
            std::lock_guard lock(mutex);
            return service()->client() != alice;
        });
    };
    ASSERT_NO_FATAL_FAILURE(loginAndWait("alice"));
    {
        std::lock_guard lock(mutex);
        alice = service()->client();
    }
    tavio::test::wirePublish(broker_, userTopic("alice") + "inbox", std::string(R"({"messageId":"a1"})"), 1);

    const auto receipt = pushServer_->waitForTopic("TAVIO/CONFIRM");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->text(),
              R"({"clientId":")" + *service()->md5clientID() + R"(","tokenId":"","userName":"alice","messageId":"a1"})");
    std::lock_guard lock(mutex);
    newerLogin.join();
}

}  // namespace
}  // namespace push_test
