/*
 * Logs a user in to the push broker, keeps the receipts and the logout in order on one send queue,
 * and offers direct connect, publish and subscribe calls on the current client. A login checks the
 * names and builds the user's topic first, then stores its values. It gives every login a fresh
 * client and makes it current with setClient. It waits for any pending logout and lets the
 * previous client go before connecting. Later steps compare client() with the connection they were
 * started for, so work from a login that was replaced stops. Logouts and disconnects act on the
 * connection they recorded, never on whatever client is current by then.
 */
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_PushService.h"

#include <chrono>
#include <exception>
#include <string_view>

#include "TavioSDK_MQTT_PushService/Application.h"
#include "TavioSDK_MQTT_PushService/ConnectBeforeLoginCallbacks.h"
#include "TavioSDK_MQTT_PushService/ConnectCallbacks.h"
#include "TavioSDK_MQTT_PushService/GeneralCallbacks.h"
#include "TavioSDK_MQTT_PushService/LoginCallback.h"
#include "TavioSDK_MQTT_PushService/LogoutCallback.h"
#include "TavioSDK_MQTT_PushService/PublishCallbacks.h"
#include "TavioSDK_MQTT_PushService/PushText.h"
#include "TavioSDK_MQTT_PushService/ReceiptCallbacks.h"
#include "TavioSDK_MQTT_PushService/Server_Push_Callback.h"
#include "TavioSDK_MQTT_PushService/SubscribeCallbacks.h"
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_Log.h"
#include "TavioSDK_MQTT_PushService/UnsubscribeCallbacks.h"
#include "mqtt/ConnectOptions.h"
#include "mqtt/DisconnectOptions.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessage.h"
#include "mqtt/MqttTopic.h"
#include "platform/dispatch/ProcessWide.h"
#include "platform/dispatch/QueuedWork.h"
#include "platform/dispatch/ServiceLane.h"
#include "platform/foundation/ConsoleLog.h"

using platform::foundation::consoleLog;

namespace {

// Passed to Application::initWithSDKName to pick this SDK's configuration and stored values.
constexpr const char* kSdkName = "TavioSDK_Push_PlugIn";
// The value is read as a list: the first entry is the server text, which may be a comma list of
// hosts, and the second is the port text.
constexpr const char* kServerUrlKey = "TavioSDK_Push_PlugIn_ServerURL";
// Used by both the login connect and reconnect.
constexpr std::int32_t kConnectTimeoutSeconds = 3600;
constexpr std::int32_t kUserTopicQos = 2;
// Also sets the longest wait of a deferred login: 2 × 5 = 10 seconds.
constexpr std::int32_t kLogoutDisconnectTimeoutSeconds = 5;
// A logout normally closes its connection within a round trip and the disconnect's own time-out;
// one whose answers never come (a silently dead connection) holds a login back no longer.
constexpr std::chrono::seconds kLongestWaitForLogout{2 * kLogoutDisconnectTimeoutSeconds};
// Sends waiting at most; enough to keep the connection busy, small enough to keep memory flat.
constexpr std::size_t kSendQueueCapacity = 32;

// Absent and "" both count as empty, so an empty user name or password is neither sent to the
// broker nor stored.
bool isNonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Completion of the logout's disconnect: logged like the service's sends, and the logout is
// finished once its connection has closed, or when the disconnect is dropped unanswered.
class LogoutDisconnected : public InvocationComplete {
public:
    // Owns a share of the logout, so the logout stays alive until the disconnect answers.
    explicit LogoutDisconnected(std::shared_ptr<PendingLogouts::Logout> logout) : logout_(std::move(logout)) {}

    // The result is logged first, then finish ends the logout that a deferred login may be waiting
    // on.
    void onSuccess(const InvocationContext& invocationContext) override {
        logged_.onSuccess(invocationContext);
        logout_->finish();
    }
    // A failed disconnect also finishes the logout; without this, a waiting login would sit out
    // the whole ten-second limit.
    void onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                   const std::string& errorMessage) override {
        logged_.onFailure(invocationContext, errorCode, errorMessage);
        logout_->finish();
    }

private:
    // Reuses the receipt completion only for its logging of the outcome.
    ReceiptCallbacks logged_;
    const std::shared_ptr<PendingLogouts::Logout> logout_;
};

}  // namespace

std::shared_ptr<TavioSDK_MQTT_PushService> TavioSDK_MQTT_PushService::sharedMessenger() {
    // Never destroyed: library threads and queued work may still reach it while the process exits.
    struct Holder {
        // Token is private, so only members can make one, and the single instance can only come
        // from here.
        std::shared_ptr<TavioSDK_MQTT_PushService> service = std::make_shared<TavioSDK_MQTT_PushService>(Token{});
    };
    static platform::dispatch::ProcessWide<Holder> holder;
    return holder.get().service;
}

// client_ starts with an unconnected client, so direct operations always have one to call. The
// send queue runs on the service lane, holds at most 32 entries, and passes every entry to
// sendQueuedMessage.
TavioSDK_MQTT_PushService::TavioSDK_MQTT_PushService(Token)
    : client_(MqttClient::create()),
      log_(std::make_shared<TavioSDK_MQTT_Log>()),
      appInfo_(Application::initWithSDKName(kSdkName)),
      receiptCallbacks_(std::make_shared<ReceiptCallbacks>()),
      sendQueue_(platform::dispatch::ServiceLane::shared().executor(),
                 [this](const std::shared_ptr<MqttMessage>& message, const std::shared_ptr<MqttClient>& connection) {
                     sendQueuedMessage(message, connection);
                 },
                 kSendQueueCapacity),
      pendingLogouts_(platform::dispatch::ServiceLane::shared().executor()) {}

std::optional<std::vector<std::string>> TavioSDK_MQTT_PushService::parseCommaList(
    const std::optional<std::string>& text) {
    // For example, "h1,h2" gives {"h1", "h2"}.
    return push_text::splitAt(text, ',');
}

// ---- Login ----

std::shared_ptr<MqttClient> TavioSDK_MQTT_PushService::loginPushService(const std::optional<std::string>& userName,
                                                                        const std::optional<std::string>& passWord) {
    try {
        // The configured value needs at least two entries. For example, {"hostA", "1883"} logs in
        // to hostA on port 1883.
        const auto server = appInfo()->getCommonConfigValueByKey(kServerUrlKey);
        if (!server || server->size() < 2) return nullptr;
        return loginPushService(userName, passWord, (*server)[0], push_text::intValue((*server)[1]));
    } catch (const std::exception& error) {
        consoleLog(error.what());
        return nullptr;
    }
}

std::shared_ptr<MqttClient> TavioSDK_MQTT_PushService::loginPushService(const std::optional<std::string>& userName,
                                                                        const std::optional<std::string>& passWord,
                                                                        const std::optional<std::string>& server,
                                                                        std::int32_t port) {
    try {
        // Wrapped so that an exception anywhere in the login reaches the caller only as null.
        return startLogin(userName, passWord, server, port);
    } catch (const std::exception& error) {
        consoleLog(error.what());
        return nullptr;
    }
}

std::shared_ptr<MqttClient> TavioSDK_MQTT_PushService::startLogin(const std::optional<std::string>& userName,
                                                                  const std::optional<std::string>& passWord,
                                                                  const std::optional<std::string>& server,
                                                                  std::int32_t port) {
    const auto app = appInfo();
    // Both names become levels of the user's topic, so either one holding a wildcard would widen
    // the subscription.
    if (!isTopicLevelName(userName) || !isTopicLevelName(app->TavioAPPName())) {
        consoleLog("loginPushService: a user name or application name holding '+', '#' or a zero byte is refused");
        return nullptr;
    }
    const std::string topic = userTopicFor(userName);
    if (!MqttTopic::fitsOnTheWire(topic)) {
        consoleLog("loginPushService: refused, the user's topic would be longer than 65,535 bytes");
        return nullptr;
    }
    const auto hosts = parseCommaList(server);
    const std::string clientId = app->getMD5ClientID();
    setMd5clientID(clientId);
    if (!hosts || hosts->empty()) return nullptr;
    // One port for every host, so that the client tries each in turn.
    const std::vector<std::int32_t> ports(hosts->size(), port);

    // Only the first host is saved, so reconnect later reads back a one-host list.
    storeLoginValues(hosts->front(), port, clientId, userName);

    const auto self = shared_from_this();
    // Captured before setClient, so the take-over can still reach the connection being replaced.
    const auto previous = client();
    const auto connection = MqttClient::create();
    const auto events = std::make_shared<Server_Push_Callback>(delegate(), self);
    connection->setCallbacks(events);
    connection->initWithHosts(*hosts, ports, clientId);
    // Once it is current, any earlier login still waiting sees that it was replaced and stops.
    setClient(connection);

    ConnectOptions options;
    options.setTimeout(kConnectTimeoutSeconds);
    options.setCleanSession(true);
    if (isNonEmpty(userName)) {
        options.setUserName(userName);
        setUserName(userName);
    }
    if (isNonEmpty(passWord)) {
        options.setPassword(passWord);
        setPassWord(passWord);
    }
    // This reads the stored name, so a login with an empty user name keeps sending receipts under
    // the earlier login's name.
    events->setReceiptUserName(this->userName());

    // Set before the connect starts; logoutPushService treats a stored topic as the sign that a
    // login has happened.
    setTopicPushService(topic);
    consoleLog("TopicPushService :" + topic);
    consoleLog(" host=" + push_text::orNull(server) + ", port=" + std::to_string(port) + ", clientId=" + clientId);

    const auto onCompletion = std::make_shared<ConnectBeforeLoginCallbacks>(self, topic, connection);
    const auto start = [self, previous, connection, options, onCompletion] {
        self->takeOverFrom(previous, [self, connection, options, onCompletion] {
            self->connectLogin(connection, options, onCompletion);
        });
    };
    // With no logout pending, deferWhilePending returns false and the take-over starts here on the
    // caller's thread. Otherwise it starts later, at most ten seconds on. In both cases the new
    // connection is returned before its connect ends.
    if (!pendingLogouts_.deferWhilePending(start, kLongestWaitForLogout)) start();
    return connection;
}

void TavioSDK_MQTT_PushService::takeOverFrom(const std::shared_ptr<MqttClient>& previous,
                                             std::function<void()> connect) {
    // Initialising a client again lets its handle go: the handle delivers what the library
    // accepted, then closes, and a connect under the same client id waits for that.
    const auto letGo = [previous] {
        // Reuses the connection's own hosts, ports and client id, so only the handle changes.
        previous->initWithHosts(previous->hostNames(), previous->ports(), previous->clientId());
    };
    // A connection that is not up has nothing queued to deliver, so the new connect follows at
    // once.
    if (!previous->isConnected()) {
        letGo();
        connect();
        return;
    }
    // Sends already queued for the previous connection (receipts among them) go out on it first.
    platform::dispatch::ServiceLane::shared().async([self = shared_from_this(), letGo, connect = std::move(connect)] {
        // The work joins the send queue behind every entry already in it, so those go out on the
        // old connection before it is let go.
        self->queueOnSendQueue([letGo, connect] {  // runs on the service lane
            letGo();
            connect();
        });
    });
}

void TavioSDK_MQTT_PushService::connectLogin(const std::shared_ptr<MqttClient>& connection,
                                             const ConnectOptions& options,
                                             const std::shared_ptr<ConnectBeforeLoginCallbacks>& onCompletion) {
    // A failure before the connect starts still goes through onCompletion, so the callbacks see
    // one outcome either way.
    const auto context = InvocationContext::fromObject(shared_from_this(), "TavioSDK_MQTT_PushService");
    // A later login took over while this one waited: as when a connect is superseded, it fails.
    if (client() != connection) {
        onCompletion->onFailure(context, -1, "Connect not started: a later login replaced this one");
        return;
    }
    connection->connectWithOptions(options, context, onCompletion);
}

std::string TavioSDK_MQTT_PushService::userTopicFor(const std::optional<std::string>& userName) const {
    const auto name = isNonEmpty(userName) ? userName : this->userName();
    // For example, app "Chat" and user "ann" give "TAVIO/Chat/USERS/ann/#". An empty name with
    // "bob" stored gives "TAVIO/Chat/USERS/bob/#".
    return "TAVIO/" + push_text::orNull(appInfo()->TavioAPPName()) + "/USERS/" + push_text::orNull(name) + "/#";
}

bool TavioSDK_MQTT_PushService::isTopicLevelName(const std::optional<std::string>& name) {
    // The explicit length of 3 keeps the zero byte in the set of refused characters; built from
    // the literal alone, the set would end before the zero byte. An absent name passes.
    return !name || name->find_first_of(std::string_view("+#\0", 3)) == std::string::npos;
}

// The password is deliberately not stored: it goes to the broker in the connect only.
void TavioSDK_MQTT_PushService::storeLoginValues(const std::string& host, std::int32_t port,
                                                 const std::string& clientId,
                                                 const std::optional<std::string>& userName) const {
    const auto app = appInfo();
    // reconnect reads the hosts, port and clientId values back under these keys.
    app->setUserInfoValue(host, "hosts");
    app->setUserInfoValue(std::to_string(port), "port");
    app->setUserInfoValue(clientId, "clientId");
    // An absent user name leaves no value under the key.
    app->setUserInfoValue(userName ? nlohmann::ordered_json(*userName) : nlohmann::ordered_json(), "username");
}

void TavioSDK_MQTT_PushService::subscribeWithLogin(const std::string& topic, std::int32_t qos,
                                                   std::shared_ptr<MqttClient> connection) {
    // Hops to the service lane so the caller, a library thread, returns at once.
    platform::dispatch::ServiceLane::shared().async(
        [self = shared_from_this(), topic, qos, connection = std::move(connection)] {  // runs on the service lane
            // A later login replaced this one: it stops here, as a superseded connect would.
            if (self->client() != connection) return;
            // LoginCallback is tied to this connection, so its answer belongs to this login even
            // if another starts later.
            auto loginCallback = std::make_shared<LoginCallback>(self->delegate(), self, connection);
            self->setTopicPushService(topic);
            // The topic doubles as the context text, so the completion can tell which subscription
            // answered.
            connection->subscribe(topic, qos, InvocationContext::fromText(topic), loginCallback);
        });
}

// ---- Sends and the logout ----

void TavioSDK_MQTT_PushService::queueOnSendQueue(std::function<void()> work) { sendQueue_.pushWork(std::move(work)); }

void TavioSDK_MQTT_PushService::sendReceiptMessage(std::shared_ptr<MqttMessage> message) {
    // No connection is given here.
    sendQueue_.pushMessage(std::move(message));
}

void TavioSDK_MQTT_PushService::sendQueuedMessage(const std::shared_ptr<MqttMessage>& message,
                                                  const std::shared_ptr<MqttClient>& connection) {
    // Built on first use because shared_from_this cannot run in the constructor. call_once keeps
    // two lane threads from building it twice.
    std::call_once(sendContextMade_, [this] {
        sendContext_ = InvocationContext::fromObject(shared_from_this(), "TavioSDK_MQTT_PushService");
    });
    (connection ? connection : client())->send(*message, sendContext_, receiptCallbacks_);
}

void TavioSDK_MQTT_PushService::sendReceiptMessage(std::shared_ptr<MqttMessage> message,
                                                   std::shared_ptr<MqttClient> connection) {
    sendQueue_.pushMessage(std::move(message), std::move(connection));
}

void TavioSDK_MQTT_PushService::disconnect(std::shared_ptr<PendingLogouts::Logout> logout) {
    // Queued as work, so the disconnect waits behind the logout announcement and any receipt
    // queued before it.
    queueOnSendQueue([self = shared_from_this(), logout = std::move(logout)] {  // runs on the service lane,
                                                                                // after the sends queued before it
        DisconnectOptions options;
        options.setTimeout(kLogoutDisconnectTimeoutSeconds);
        // Closes the connection the logout recorded, so a login started meanwhile keeps its own
        // new client.
        logout->connection()->disconnectWithOptions(
            options, InvocationContext::fromObject(self, "TavioSDK_MQTT_PushService"),
            std::make_shared<LogoutDisconnected>(logout));
    });
}

void TavioSDK_MQTT_PushService::logoutPushService() {
    try {
        // Before any login there is no topic and no connection: nothing would be answered.
        const auto topic = TopicPushService();
        // No topic stored means no login ever ran, so nothing is unsubscribed and no outcome is
        // reported.
        if (!topic) return;
        // Unanswered (not connected), the callback and with it the logout are released at once.
        auto logout = pendingLogouts_.begin(client());
        const auto connection = logout->connection();
        // The callback takes over the logout. Its answer leads on to the announcement and the
        // disconnect, which then finishes the logout.
        auto logoutCallback = std::make_shared<LogoutCallback>(delegate(), shared_from_this(), std::move(logout));
        connection->unsubscribe(*topic, InvocationContext::fromText(*topic), logoutCallback);
    } catch (const std::exception& error) {
        consoleLog(error.what());
    }
}

// ---- Direct operations ----

std::shared_ptr<MqttClient> TavioSDK_MQTT_PushService::connectWithHosts(
    const std::optional<std::vector<std::string>>& hosts, const std::optional<std::vector<std::int32_t>>& ports,
    const std::string& clientId, const ConnectOptions& options, bool /*cleanSession: the options' flag decides*/) {
    // Nothing is stored or changed when either list is absent or empty.
    if (!hosts || !ports || hosts->empty() || ports->empty()) return nullptr;

    const auto app = appInfo();
    // Only the first host and first port are saved, so reconnect gets a one-entry list back.
    app->setUserInfoValue(hosts->front(), "hosts");
    app->setUserInfoValue(std::to_string(ports->front()), "port");
    app->setUserInfoValue(clientId, "clientId");

    const auto currentClient = client();
    // Unlike a login, this reuses the current client. It changes the client's callbacks and hosts
    // in place rather than making a new one.
    currentClient->setCallbacks(std::make_shared<GeneralCallbacks>(delegate()));
    setClient(currentClient->initWithHosts(*hosts, *ports, clientId));

    std::vector<std::string> portTexts;
    for (const auto port : *ports) portTexts.push_back(std::to_string(port));
    consoleLog("-[TavioSDK_MQTT_PushService connectWithHosts:ports:clientId:ConnectOptions:cleanSession:]:473 host=" +
               push_text::describeList(*hosts) + ", port=" + push_text::describeList(portTexts) +
               ", clientId=" + clientId);

    // The outcome reaches the delegate through ConnectCallbacks, not through the login path.
    client()->connectWithOptions(options,
                                 InvocationContext::fromObject(shared_from_this(), "TavioSDK_MQTT_PushService"),
                                 std::make_shared<ConnectCallbacks>(delegate()));
    return client();
}

void TavioSDK_MQTT_PushService::reconnect() {
    const auto app = appInfo();
    // Read back from what a login or connectWithHosts saved.
    const auto hosts = parseCommaList(app->getUserInofByKey("hosts"));
    std::optional<std::vector<std::int32_t>> ports;
    if (const auto portTexts = parseCommaList(app->getUserInofByKey("port"))) {
        ports.emplace();
        // For example, a stored port "1883" gives ports {1883}.
        for (const auto& text : *portTexts) ports->push_back(push_text::intValue(text));
    }
    // A missing client id becomes "".
    const std::string clientId = app->getUserInofByKey("clientId").value_or("");
    const bool cleanSession = app->getUserInofByKey("isCleanSession").has_value();

    ConnectOptions options;
    options.setTimeout(kConnectTimeoutSeconds);
    // Unlike a login, a reconnect asks the broker to keep the earlier session.
    options.setCleanSession(false);
    sharedMessenger()->connectWithHosts(hosts, ports, clientId, options, cleanSession);
}

void TavioSDK_MQTT_PushService::disconnectWithTimeout(std::int32_t timeout) {
    DisconnectOptions options;
    options.setTimeout(timeout);
    // Acts on the current client, unlike the logout, which closes the connection it recorded.
    client()->disconnectWithOptions(options,
                                    InvocationContext::fromObject(shared_from_this(), "TavioSDK_MQTT_PushService"),
                                    std::make_shared<ConnectCallbacks>(delegate()));
}

void TavioSDK_MQTT_PushService::publish(const std::string& topic, const std::string& payload, std::int32_t qos,
                                        bool retained) {
    // The payload length is cast to 32 bits for the message constructor.
    const auto message = MqttMessage::initWithMqttMessage(
        topic, payload.data(), static_cast<std::int32_t>(payload.size()), qos, retained, false);
    // Sent straight on the current client, not through the send queue, so a publish is not ordered
    // with the receipts.
    client()->send(*message, InvocationContext::fromObject(shared_from_this(), "TavioSDK_MQTT_PushService"),
                   std::make_shared<PublishCallbacks>(delegate()));
}

void TavioSDK_MQTT_PushService::subscribe(const std::string& topicFilter, std::int32_t qos) {
    consoleLog("-[TavioSDK_MQTT_PushService subscribe:qos:]:504 topicFilter=" + topicFilter +
               ", qos=" + std::to_string(qos));
    // The filter doubles as the context text for SubscribeCallbacks.
    client()->subscribe(topicFilter, qos, InvocationContext::fromText(topicFilter),
                        std::make_shared<SubscribeCallbacks>(delegate()));
}

void TavioSDK_MQTT_PushService::unsubscribe(const std::string& topicFilter) {
    consoleLog("-[TavioSDK_MQTT_PushService unsubscribe:]:515 topicFilter=" + topicFilter);
    // The filter doubles as the context text for UnsubscribeCallbacks.
    client()->unsubscribe(topicFilter, InvocationContext::fromText(topicFilter),
                          std::make_shared<UnsubscribeCallbacks>(delegate()));
}
