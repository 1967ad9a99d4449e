#pragma once

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"

// Hands the page the single-sign-on parameters that the application delegate holds.
class SsoPlugin : public platform::bridge::BridgePlugin {
public:
    static void registerClass(platform::bridge::BridgePluginRegistry& registry);

    // Page action, main thread; any arguments are ignored. Answers the delegate's
    // keyValue_Parm when it is set, else {"user_name": "-1"}.
    void login(const platform::bridge::BridgeCommand& command);
};
