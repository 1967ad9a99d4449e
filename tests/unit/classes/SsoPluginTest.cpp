/*
 * Checks that SsoPlugin's login, registered as SSO, answers with the application delegate's
 * parameters. It answers {"user_name":"-1"} while none are set, whatever the page's arguments are.
 */
#include <memory>

#include <gtest/gtest.h>

#include "Classes/MyAppDelegate.h"
#include "Classes/SsoPlugin.h"
#include "platform/uikit/Application.h"
#include "tests/support/PluginHarness.h"

using nlohmann::ordered_json;

namespace {

ordered_json answer(ordered_json parameters) {
    return ordered_json{{"type", "result"}, {"callbackId", "cb1"}, {"status", 1},
                        {"message", std::move(parameters)}, {"keep", 0}};
}

TEST(SsoPluginTest, AnswersTheDelegatesParametersOrMinusOneWhenUnset) {
    tavio::test::PluginHarness harness{{{"SSO", "SsoPlugin"}}};
    SsoPlugin::registerClass(harness.registry());
    const auto delegate = std::make_shared<MyAppDelegate>();
    platform::uikit::Application::shared().setDelegate(delegate);

    const ordered_json unset = answer({{"user_name", "-1"}});
    EXPECT_EQ(harness.executeForResult("SSO", "login", ordered_json::array()), unset);
    // The arguments are ignored, so an extra object and a number still give the unset answer.
    EXPECT_EQ(harness.executeForResult("SSO", "login", ordered_json::parse(R"([{"user_name": "x"}, 3])")), unset);

    const ordered_json parameters = {{"user_name", "alice"}, {"token", "t-1"}, {"roles", {"a", "b"}}};
    // Once the parameters are set, the message is that exact object.
    delegate->setKeyValue_Parm(parameters);
    EXPECT_EQ(harness.executeForResult("SSO", "login", ordered_json::array()), answer(parameters));
}

}  // namespace
