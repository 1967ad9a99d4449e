/*
 * Checks how Application reads its configuration, bundle and device facts, user info, analytics
 * hook and error reports. The fixture points the sandbox home and the main bundle at fresh
 * temporary directories and writes an Info.plist there, so each test builds its own lists with
 * writeList before calling Application::initWithSDKName. Lookups are checked against the files on
 * disk at the moment of each call. The analytics test registers factories under a class name, and
 * each later initWithSDKName picks up the factory most recently registered.
 */
#include <regex>

#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"
#include "tests/support/TempDir.h"

using platform::foundation::Bundle;
using platform::foundation::PropertyList;
using platform::foundation::Sandbox;
using Json = nlohmann::ordered_json;
using Pieces = std::optional<std::vector<std::string>>;

namespace {

// kServerKey names the entry that holds the server address; kSdkName is both the name passed to
// initWithSDKName and the base name of the fallback list.
constexpr const char* kServerKey = "TavioSDK_Push_PlugIn_ServerURL";
constexpr const char* kSdkName = "TavioSDK_Push_PlugIn";

// A test bundle with an Info.plist and, when given, the two configuration lists.
class ApplicationInfoTest : public ::testing::Test {
protected:
    // Home and bundle paths must be set before any Application is made. The Info.plist identifier
    // and version are what appName, appVersion and the client id test read back.
    void SetUp() override {
        Sandbox::setHome(home.path());
        Bundle::setMainBundlePath(bundle.path());
        ASSERT_TRUE(PropertyList::writeFileAtomically(
            bundle / "Info.plist", Json{{"CFBundleIdentifier", "com.example.push"}, {"CFBundleVersion", "12"}}));
    }
    // Pending defaults go to this test's home before it is removed.
    void TearDown() override { platform::foundation::UserDefaults::standard().synchronize(); }

    // Writes "<name>.plist" at the bundle root; a failed ASSERT here returns only from this
    // helper, and the test goes on.
    void writeList(const std::string& name, const Json& contents) {
        ASSERT_TRUE(PropertyList::writeFileAtomically(bundle / (name + ".plist"), contents));
    }

    tavio::test::TempDir home;
    tavio::test::TempDir bundle;
};

}  // namespace

// The cases show the fallback rule. If TavioSDK.plist exists at all, even without the key or as an
// array, the SDK-named list is never read. Only when TavioSDK.plist is absent does the server come
// from the SDK-named list, and even then its TavioAPPName is not used.
TEST_F(ApplicationInfoTest, ConfigurationListsAndTheirFallbackRule) {
    struct Case {
        const char* what;
        std::optional<Json> tavioList;
        std::optional<Json> sdkNamedList;
        Pieces server;
        std::optional<std::string> appName;
    };
    const Case cases[] = {
        {"host and port", Json{{kServerKey, "push.example:1883"}, {"TavioAPPName", "demo"}}, std::nullopt,
         std::vector<std::string>{"push.example", "1883"}, "demo"},
        {"no colon", Json{{kServerKey, "push.example"}}, std::nullopt, std::vector<std::string>{"push.example"},
         std::nullopt},
        {"with a scheme", Json{{kServerKey, "tcp://push.example:1883"}}, std::nullopt,
         std::vector<std::string>{"tcp", "//push.example", "1883"}, std::nullopt},
        {"main list lacks the key", Json{{"TavioAPPName", "demo"}}, Json{{kServerKey, "fallback:1"}}, std::nullopt,
         "demo"},
        {"main list is no dictionary", Json::array({"x"}), Json{{kServerKey, "fallback:1"}}, std::nullopt,
         std::nullopt},
        {"only the SDK-named list", std::nullopt, Json{{kServerKey, "fallback:1"}, {"TavioAPPName", "ignored"}},
         std::vector<std::string>{"fallback", "1"}, std::nullopt},
        {"no list at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    // Both lists are removed each round, so a file from an earlier case cannot satisfy a later
    // one, and a fresh Application is made each time.
    for (const auto& c : cases) {
        std::filesystem::remove(bundle / "TavioSDK.plist");
        std::filesystem::remove(bundle / "TavioSDK_Push_PlugIn.plist");
        if (c.tavioList) writeList("TavioSDK", *c.tavioList);
        if (c.sdkNamedList) writeList(kSdkName, *c.sdkNamedList);
        const auto app = Application::initWithSDKName(kSdkName);
        EXPECT_EQ(app->getCommonConfigValueByKey(kServerKey), c.server) << c.what;
        EXPECT_EQ(app->TavioAPPName(), c.appName) << c.what;
    }
}

// A number under the server key makes the split lookup throw. getSDKConfigValueByKey returns the
// stored JSON as it is, here a nested object, and nullopt for an absent key.
TEST_F(ApplicationInfoTest, NonTextServerEntryThrowsAndOtherValuesComeBackUnchanged) {
    writeList("TavioSDK", Json{{kServerKey, 1883}, {"SDK_Version", Json{{"major", 2}}}});
    const auto app = Application::initWithSDKName(kSdkName);
    EXPECT_THROW(app->getCommonConfigValueByKey(kServerKey), std::exception);
    EXPECT_EQ(app->getSDKConfigValueByKey("SDK_Version"), (Json{{"major", 2}}));
    EXPECT_EQ(app->getSDKConfigValueByKey("missing"), std::nullopt);
}

// No value is cached: the second lookup on the same object sees the rewritten file.
TEST_F(ApplicationInfoTest, EveryLookupReadsTheFileAgain) {
    writeList("TavioSDK", Json{{kServerKey, "one:1"}});
    const auto app = Application::initWithSDKName(kSdkName);
    EXPECT_EQ(app->getCommonConfigValueByKey(kServerKey), (std::vector<std::string>{"one", "1"}));
    writeList("TavioSDK", Json{{kServerKey, "two:2"}});
    EXPECT_EQ(app->getCommonConfigValueByKey(kServerKey), (std::vector<std::string>{"two", "2"}));
}

// parseCommaList splits on ':' only and keeps empty pieces, spaces and commas. For example, ""
// gives one empty piece, "::" gives three, and a nullopt input stays nullopt.
TEST(ApplicationParsing, ColonSplitKeepsEmptyPiecesAndSpaces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Application::parseCommaList(std::nullopt), std::nullopt);
    EXPECT_EQ(Application::parseCommaList(""), V{""});
    EXPECT_EQ(Application::parseCommaList("::"), (V{"", "", ""}));
    EXPECT_EQ(Application::parseCommaList(" a : b,c"), (V{" a ", " b,c"}));
}

// The result is 16 uppercase hex digits. The input ends at its first zero byte, so "abc\0def"
// hashes like "abc".
TEST(ApplicationParsing, Md5UpperTakesTheMiddleSixteenDigits) {
    EXPECT_EQ(Application::MD5upper("abc"), "3CD24FB0D6963F7D");
    EXPECT_EQ(Application::MD5upper(""), "8F00B204E9800998");
    EXPECT_EQ(Application::MD5upper(std::string("abc\0def", 7)), "3CD24FB0D6963F7D");  // stops at a zero byte
}

// appID is absent with this Info.plist. The client id is MD5upper of the vendor id, "_" and the
// bundle identifier; it is the same on repeat calls and across new Application objects.
TEST_F(ApplicationInfoTest, DeviceAndBundleFactsAndTheClientId) {
    const auto app = Application::initWithSDKName(kSdkName);
    const auto deviceId = platform::uikit::Device::currentDevice().identifierForVendor();
    EXPECT_EQ(app->deviceID(), deviceId);
    EXPECT_EQ(app->appName(), "com.example.push");
    EXPECT_EQ(app->appVersion(), "12");
    EXPECT_EQ((*app->infoPlist())["CFBundleVersion"], "12");
    EXPECT_FALSE(app->systemVersion().value_or("").empty());
    EXPECT_EQ(app->appID(), std::nullopt);

    const auto clientId = app->getMD5ClientID();
    EXPECT_EQ(clientId, Application::MD5upper(deviceId + "_com.example.push"));
    EXPECT_TRUE(std::regex_match(clientId, std::regex("[0-9A-F]{16}")));
    EXPECT_EQ(app->getMD5ClientID(), clientId);
    EXPECT_EQ(Application::initWithSDKName(kSdkName)->getMD5ClientID(), clientId) << "same install, same id";
}

// setUserInfoValue takes the value first and the key second. A number comes back as its text,
// "1883", while an array, or a key never set, comes back as nullopt.
TEST_F(ApplicationInfoTest, UserInfoIsReadBackAtOnce) {
    const auto app = Application::initWithSDKName(kSdkName);
    app->setUserInfoValue("push.example", "hosts");
    app->setUserInfoValue(1883, "port");
    app->setUserInfoValue(Json::array({1}), "other");
    EXPECT_EQ(app->getUserInofByKey("hosts"), "push.example");
    EXPECT_EQ(app->getUserInofByKey("port"), "1883");
    EXPECT_EQ(app->getUserInofByKey("other"), std::nullopt);
    EXPECT_EQ(app->getUserInofByKey("isCleanSession"), std::nullopt);
}

namespace {

struct Collector : Application::AnalysisObject {
    explicit Collector(bool answers) : answers(answers) {}
    bool respondsToSdkUsedCount() const override { return answers; }
    void sdkUsedCount(const std::string& sdkName, const std::optional<Json>& version) override {
        calls.push_back(sdkName + " " + (version ? version->dump() : "none"));
    }
    bool answers;
    std::vector<std::string> calls;
};

}  // namespace

// With no class registered, analysisSDK is null. A registered class is made even if it does not
// answer, but it is called only if it answers. The version passed is the SDK_Version from
// TavioSDK.plist, so the JSON string "1.2" appears quoted.
TEST_F(ApplicationInfoTest, AnalyticsHookCallsOnlyAClassThatExistsAndAnswers) {
    writeList("TavioSDK", Json{{"SDK_Version", "1.2"}});
    EXPECT_EQ(Application::initWithSDKName(kSdkName)->analysisSDK(), nullptr);

    Application::registerAnalysisClass("TavioSDK_AnalysisCollect", [] { return std::make_shared<Collector>(false); });
    const auto silent = Application::initWithSDKName(kSdkName);
    ASSERT_NE(silent->analysisSDK(), nullptr) << "made even when it does not answer";
    EXPECT_TRUE(std::static_pointer_cast<Collector>(silent->analysisSDK())->calls.empty());

    Application::registerAnalysisClass("TavioSDK_AnalysisCollect", [] { return std::make_shared<Collector>(true); });
    const auto counted = Application::initWithSDKName(kSdkName);
    EXPECT_EQ(std::static_pointer_cast<Collector>(counted->analysisSDK())->calls,
              std::vector<std::string>{"TavioSDK_Push_PlugIn \"1.2\""});
}

// The capture starts before initWithSDKName. Both the string form and the exception form produce
// the same "TAG: sdkAnalytics, error:<text>," line pattern.
TEST_F(ApplicationInfoTest, ErrorReportsAreOneLogLine) {
    platform::foundation::ConsoleLog::Capture capture;
    const auto app = Application::initWithSDKName(kSdkName);
    app->reportErrorsString("boom");
    app->reportErrors(std::runtime_error("bang"));
    EXPECT_TRUE(capture.contains("TAG: sdkAnalytics, error:boom,"));
    EXPECT_TRUE(capture.contains("TAG: sdkAnalytics, error:bang,"));
}
