#pragma once

#include <utility>  // before Asio in C++20

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TavioSDK_MQTT_PushService/PendingLogouts.h"
#include "TavioSDK_MQTT_PushService/PushSendQueue.h"
#include "TavioSDK_MQTT_PushService/SDKPushServiceDelegate.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_PushServiceDelegate.h"
#include "mqtt/InvocationContext.h"
#include "platform/foundation/AtomicProperty.h"

class Application;
class ConnectBeforeLoginCallbacks;
class ConnectOptions;
class MqttClient;
class MqttMessage;
class ReceiptCallbacks;
class TavioSDK_MQTT_Log;

// The process-wide push service: logs a user in to the push server over its one MqttClient
// (connect, subscribe the user's topic, announce the login), hands every pushed message to its
// host and confirms it with a receipt, and logs the user out. Outcomes reach the host through
// TavioSDK_PushServiceDelegate on the MQTT library's threads.
//
// Fields are replaced as a whole and may be read from any thread. The login, logout and direct
// operations are meant for one caller thread (the main thread); they only start work.
class TavioSDK_MQTT_PushService : public SDKPushServiceDelegate,
                                  public std::enable_shared_from_this<TavioSDK_MQTT_PushService> {
    struct Token {};

public:
    static std::shared_ptr<TavioSDK_MQTT_PushService> sharedMessenger();
    explicit TavioSDK_MQTT_PushService(Token);

    // Direct operations: outcomes go to the delegate's optional methods.
    // None when either list is absent or empty; otherwise the service's client, connecting.
    std::shared_ptr<MqttClient> connectWithHosts(const std::optional<std::vector<std::string>>& hosts,
                                                 const std::optional<std::vector<std::int32_t>>& ports,
                                                 const std::string& clientId, const ConnectOptions& options,
                                                 bool cleanSession);
    void disconnectWithTimeout(std::int32_t timeout);
    void publish(const std::string& topic, const std::string& payload, std::int32_t qos, bool retained);
    void subscribe(const std::string& topicFilter, std::int32_t qos);
    void unsubscribe(const std::string& topicFilter);
    // Connects again to the first broker saved by the last connect or login.
    void reconnect();

    // The text split at every ",", nothing trimmed, empty pieces kept; none for none.
    static std::optional<std::vector<std::string>> parseCommaList(const std::optional<std::string>& text);

    // Login with the push server of the bundle's configuration ("host:port"). Returns the
    // service's client once the connect has started, or none when the configuration has no
    // usable server entry. The outcome reaches the host only through loginPushServiceCallback,
    // and only when the connect succeeds.
    std::shared_ptr<MqttClient> loginPushService(const std::optional<std::string>& userName,
                                                 const std::optional<std::string>& passWord);
    // The same with an explicit server ("host", or "host1,host2": each host with the port, tried
    // in turn) and port. Each login gets a client of its own, so that a logout still under way
    // keeps its connection; its connect waits until such a logout has closed that connection.
    // The previous login's connection is let go once the sends queued for it have gone, and the
    // new connect waits until it has delivered what the library accepted. None when the server
    // gives no host, when the user name or the application name is not isTopicLevelName, or when
    // userTopicFor(userName) does not fit on the wire (MqttTopic):
    // nothing is then stored or connected.
    std::shared_ptr<MqttClient> loginPushService(const std::optional<std::string>& userName,
                                                 const std::optional<std::string>& passWord,
                                                 const std::optional<std::string>& server, std::int32_t port);
    // Unsubscribes the user's topic on the client of the moment; on confirmation announces the
    // logout, disconnects after the announcement has left and tells the host, all on that same
    // client. Not connected: no outcome at all.
    void logoutPushService();

    // A name can stand as one level of the user's topic: no wildcard ("+", "#") and no zero
    // byte, which would widen or cut the subscription. An absent name can ("(null)").
    static bool isTopicLevelName(const std::optional<std::string>& name);
    // The topic a login with this user name subscribes, "TAVIO/<application name>/USERS/<user
    // name>/#"; an absent or empty name stands for the user name of an earlier login.
    std::string userTopicFor(const std::optional<std::string>& userName) const;

    // SDKPushServiceDelegate: each queues its work on the service lane and returns. Off the
    // library's threads, a send or disconnect waits first while the send queue is full, so a
    // burst holds back its producer instead of growing the heap; on them nothing waits.
    void sendReceiptMessage(std::shared_ptr<MqttMessage> message) override;
    void sendReceiptMessage(std::shared_ptr<MqttMessage> message, std::shared_ptr<MqttClient> connection) override;
    void disconnect(std::shared_ptr<PendingLogouts::Logout> logout) override;
    void subscribeWithLogin(const std::string& topic, std::int32_t qos, std::shared_ptr<MqttClient> connection) override;

    std::shared_ptr<MqttClient> client() const { return client_.get(); }
    void setClient(std::shared_ptr<MqttClient> client) { client_.set(std::move(client)); }
    std::optional<std::string> TopicPushService() const { return topicPushService_.get(); }
    void setTopicPushService(std::optional<std::string> topic) { topicPushService_.set(std::move(topic)); }
    std::optional<std::string> userName() const { return userName_.get(); }
    void setUserName(std::optional<std::string> userName) { userName_.set(std::move(userName)); }
    std::optional<std::string> passWord() const { return passWord_.get(); }
    void setPassWord(std::optional<std::string> passWord) { passWord_.set(std::move(passWord)); }
    std::shared_ptr<TavioSDK_PushServiceDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::shared_ptr<TavioSDK_PushServiceDelegate> delegate) { delegate_.set(std::move(delegate)); }
    std::shared_ptr<TavioSDK_MQTT_Log> log() const { return log_.get(); }
    void setLog(std::shared_ptr<TavioSDK_MQTT_Log> log) { log_.set(std::move(log)); }
    std::optional<std::string> clientID() const { return clientID_.get(); }
    void setClientID(std::optional<std::string> clientID) { clientID_.set(std::move(clientID)); }
    std::shared_ptr<Application> appInfo() const { return appInfo_.get(); }
    void setAppInfo(std::shared_ptr<Application> appInfo) { appInfo_.set(std::move(appInfo)); }
    std::optional<std::string> md5clientID() const { return md5clientID_.get(); }
    void setMd5clientID(std::optional<std::string> md5clientID) { md5clientID_.set(std::move(md5clientID)); }

private:
    std::shared_ptr<MqttClient> startLogin(const std::optional<std::string>& userName,
                                           const std::optional<std::string>& passWord,
                                           const std::optional<std::string>& server, std::int32_t port);
    void storeLoginValues(const std::string& host, std::int32_t port, const std::string& clientId,
                          const std::optional<std::string>& userName) const;
    // The previous login's connection gives up the client id, then connect runs: at once when that
    // connection is not up, else on the send queue, after the sends already queued.
    void takeOverFrom(const std::shared_ptr<MqttClient>& previous, std::function<void()> connect);
    // On the login's thread, or on the service lane after a pending logout or a take-over.
    void connectLogin(const std::shared_ptr<MqttClient>& connection, const ConnectOptions& options,
                      const std::shared_ptr<ConnectBeforeLoginCallbacks>& onCompletion);
    // Announcements, receipts and the logout's disconnect run one after another, in the order
    // queued: a disconnect never overtakes a send queued before it. The disconnect runs on the
    // service lane's threads; a send does too unless the queue was idle, when it goes out at once.
    void queueOnSendQueue(std::function<void()> work);
    // One message of the send queue, on connection, or on the current client when there is none.
    // Service lane, or the thread that sent it when the queue was idle.
    void sendQueuedMessage(const std::shared_ptr<MqttMessage>& message, const std::shared_ptr<MqttClient>& connection);

    platform::foundation::AtomicProperty<std::shared_ptr<MqttClient>> client_;
    platform::foundation::AtomicProperty<std::optional<std::string>> topicPushService_;
    platform::foundation::AtomicProperty<std::optional<std::string>> userName_;
    platform::foundation::AtomicProperty<std::optional<std::string>> passWord_;
    platform::foundation::AtomicProperty<std::shared_ptr<TavioSDK_PushServiceDelegate>> delegate_;
    platform::foundation::AtomicProperty<std::shared_ptr<TavioSDK_MQTT_Log>> log_;
    platform::foundation::AtomicProperty<std::optional<std::string>> clientID_;
    platform::foundation::AtomicProperty<std::shared_ptr<Application>> appInfo_;
    platform::foundation::AtomicProperty<std::optional<std::string>> md5clientID_;
    // Every send of the service is answered by the same stateless completion and context.
    const std::shared_ptr<ReceiptCallbacks> receiptCallbacks_;
    std::once_flag sendContextMade_;
    InvocationContext sendContext_;
    PushSendQueue sendQueue_;
    PendingLogouts pendingLogouts_;
};
