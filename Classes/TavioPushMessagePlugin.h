#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "TavioSDK_MQTT_PushService/TavioSDK_PushServiceDelegate.h"
#include "mqtt/ConnectOptions.h"
#include "mqtt/MqttClient.h"
#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"
#include "platform/foundation/AtomicProperty.h"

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
    // subject: what the result is about, for the log if the page never gets it.
    void returnJavaScriptCallback(nlohmann::ordered_json dictionary, const std::optional<std::string>& callbackId,
                                  std::string subject = {});
    void returnErrorCallback(nlohmann::ordered_json dictionary, const std::optional<std::string>& callbackId);

    // Page actions for the page's own MQTT clients, main thread. Ill-formed arguments are
    // answered StatusError and make no request; a handle that names no client makes no request
    // and gets no answer. The topic and send actions act on the push service's client.
    void getClient(const platform::bridge::BridgeCommand& command);
    void connect(const platform::bridge::BridgeCommand& command);
    void disconnect(const platform::bridge::BridgeCommand& command);
    void subscribe(const platform::bridge::BridgeCommand& command);
    void unsubscribe(const platform::bridge::BridgeCommand& command);
    void send(const platform::bridge::BridgeCommand& command);
    void acknowledgeReceipt(const platform::bridge::BridgeCommand& command);
    void setOnMessageArrivedCallback(const platform::bridge::BridgeCommand& command);
    void setOnMessageDeliveredCallback(const platform::bridge::BridgeCommand& command);
    void setOnConnectionLostCallback(const platform::bridge::BridgeCommand& command);
    void subscribeTopic(const platform::bridge::BridgeCommand& command);
    void unsubscribeTopic(const platform::bridge::BridgeCommand& command);
    void sendInfo(const platform::bridge::BridgeCommand& command);

    // Page actions for the push service, main thread. Login and logout answer later, through
    // the delegate methods below.
    void setOnMessageArrivedListenerForLogin(const platform::bridge::BridgeCommand& command);
    void loginPushService(const platform::bridge::BridgeCommand& command);
    void logoutPushService(const platform::bridge::BridgeCommand& command);

    // TavioSDK_PushServiceDelegate, on the MQTT library's threads.
    void loginPushServiceCallback(const std::optional<std::string>& error) override;
    void logoutPushServiceCallback(const std::optional<std::string>& error) override;
    // Sound 1007, a local notification carrying the message's "content", vibration, and the
    // message to the page's listener.
    void messagePushServiceCallback(const std::shared_ptr<MqttMessage>& message) override;

private:
    platform::foundation::AtomicProperty<std::optional<std::string>> md5clientID_;
    platform::foundation::AtomicProperty<std::optional<std::string>> loginCallbackId_;
    platform::foundation::AtomicProperty<std::optional<std::string>> logoutCallbackId_;
    platform::foundation::AtomicProperty<std::optional<std::string>> messagePushServiceCallbackId_;
    platform::foundation::AtomicProperty<std::optional<std::string>> clientHandle_;
    platform::foundation::AtomicProperty<std::shared_ptr<ConnectOptions>> opts_;
};
