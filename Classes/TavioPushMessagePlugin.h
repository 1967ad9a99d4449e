#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "TavioSDK_MQTT_PushService/SharedField.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_PushServiceDelegate.h"
#include "mqtt/ConnectOptions.h"
#include "mqtt/MqttClient.h"
#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"

// The page's way to MQTT and to the push service. The page names MQTT clients by client
// handle ("tcp://" host ":" port ":" client id); every client the page creates, and the push
// service's own, is filed under its handle in one process-wide table that outlives any
// plug-in instance and is never emptied.
//
// Every answer of this class, and of the adapters that answer on its behalf, goes through
// the older delivery path (reportSuccess), whatever its status.
class TavioPushMessagePlugin : public platform::bridge::BridgePlugin, public TavioSDK_PushServiceDelegate {
public:
    // Registers the class with its action table under the class name "TavioPushMessagePlugin".
    static void registerClass(platform::bridge::BridgePluginRegistry& registry);

    // This instance as a shared pointer, for adapters that hold the plug-in while a request is
    // outstanding. Valid once the bridge made the instance.
    std::shared_ptr<TavioPushMessagePlugin> sharedPlugin();

    // Fields. Written on the main thread, read on any thread; each is replaced as a whole, so
    // a reader gets the old value or the new one. None until an action sets it.
    std::optional<std::string> md5clientID() const { return md5clientID_.get(); }
    void setMd5clientID(std::optional<std::string> value) { md5clientID_.set(std::move(value)); }
    std::optional<std::string> loginCallbackId() const { return loginCallbackId_.get(); }
    void setLoginCallbackId(std::optional<std::string> value) { loginCallbackId_.set(std::move(value)); }
    std::optional<std::string> logoutCallbackId() const { return logoutCallbackId_.get(); }
    void setLogoutCallbackId(std::optional<std::string> value) { logoutCallbackId_.set(std::move(value)); }
    std::optional<std::string> messagePushServiceCallbackId() const { return messagePushServiceCallbackId_.get(); }
    void setMessagePushServiceCallbackId(std::optional<std::string> value) {
        messagePushServiceCallbackId_.set(std::move(value));
    }
    // The handle of the push service's client, filed by the push login.
    std::optional<std::string> clientHandle() const { return clientHandle_.get(); }
    void setClientHandle(std::optional<std::string> value) { clientHandle_.set(std::move(value)); }
    // The options of the latest page connect.
    std::shared_ptr<ConnectOptions> opts() const { return opts_.get(); }
    void setOpts(std::shared_ptr<ConnectOptions> value) { opts_.set(std::move(value)); }

    // The client table. Filing replaces any client under the same handle. Any thread.
    static void fileClient(const std::string& handle, std::shared_ptr<MqttClient> client);
    // None when no client is filed under the handle.
    static std::shared_ptr<MqttClient> clientForHandle(const std::string& handle);

    // Client handles: "tcp://" host ":" port ":" client id. The prefix is always "tcp://": the
    // handle names a client and says nothing about its transport.
    static std::string makeClientHandle(const std::string& host, const std::string& port, const std::string& clientId);
    static std::string makeClientHandle(const std::string& host, std::int32_t port, const std::string& clientId);

    // Result methods, any thread. StatusOk with the dictionary and keep on; StatusError with
    // the dictionary and keep off. Neither checks the callback id.
    void returnJavaScriptCallback(const nlohmann::ordered_json& dictionary, const std::optional<std::string>& callbackId);
    void returnErrorCallback(const nlohmann::ordered_json& dictionary, const std::optional<std::string>& callbackId);

private:
    SharedField<std::optional<std::string>> md5clientID_;
    SharedField<std::optional<std::string>> loginCallbackId_;
    SharedField<std::optional<std::string>> logoutCallbackId_;
    SharedField<std::optional<std::string>> messagePushServiceCallbackId_;
    SharedField<std::optional<std::string>> clientHandle_;
    SharedField<std::shared_ptr<ConnectOptions>> opts_;
};
