/*
 * Registers SsoPlugin's single login action and answers it from the application delegate's
 * single-sign-on parameters.
 */
#include "Classes/SsoPlugin.h"

#include <memory>

#include "Classes/MyAppDelegate.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/uikit/Application.h"

using platform::bridge::BridgeResult;

void SsoPlugin::registerClass(platform::bridge::BridgePluginRegistry& registry) {
    registry.registerClass<SsoPlugin>("SsoPlugin", {{"login", &SsoPlugin::login}});
}

void SsoPlugin::login(const platform::bridge::BridgeCommand& command) {
    // The cast gives null when there is no delegate or it is not a MyAppDelegate, which falls
    // through to the default below.
    const auto delegate = std::dynamic_pointer_cast<MyAppDelegate>(platform::uikit::Application::shared().delegate());
    auto parameters = delegate ? delegate->keyValue_Parm() : std::nullopt;
    if (!parameters) parameters = nlohmann::ordered_json{{"user_name", "-1"}};
    host().sendResult(BridgeResult(BridgeResult::StatusOk, std::move(*parameters)), command.callbackId());
}
