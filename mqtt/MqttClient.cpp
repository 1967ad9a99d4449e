/*
 * Implements MqttClient over the Paho asynchronous C API. Each connect creates a fresh
 * LibraryHandle and stores the request in PendingRequests under that handle's key. That key
 * becomes the library's context, so LibraryCallbacks can find and answer the request later. mutex_
 * is held only to copy or swap settings_ and handle_, and every library call and every release of
 * a let-go handle happens after it is dropped. A let-go handle is released with a text that
 * answers its still-pending connect. A new connect of the same broker URI and client id may be
 * held by DrainingClientIds and run later by HeldConnect. Library events return through the three
 * forwarding methods, which read the current MqttCallbacks at each event.
 */
#include "mqtt/MqttClient.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "mqtt/DrainingClientIds.h"
#include "mqtt/HeldConnect.h"
#include "mqtt/LibraryCallbacks.h"
#include "mqtt/LibraryHandle.h"
#include "mqtt/MqttTopic.h"
#include "mqtt/PendingRequests.h"
#include "platform/dispatch/ProcessWide.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Utf8.h"

namespace {

using TraceReceiver = platform::foundation::AtomicProperty<std::shared_ptr<MqttTrace>>;

// One receiver shared by every client in the process; setTrace replaces it for all of them at
// once.
TraceReceiver& traceReceiver() {
    static platform::dispatch::ProcessWide<TraceReceiver> receiver;
    return receiver.get();
}

// The answers of a connect whose handle the client let go before the library answered.
constexpr const char* kSupersededConnect = "Connect superseded: the client was initialised again or connected anew";
constexpr const char* kAbandonedConnect = "Connect abandoned: the client was released";
constexpr const char* kHeldConnectTimedOut =
    "Connect timed out: an earlier connection of this client id was still delivering its messages";

// A present, non-empty text; the library gets none otherwise.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    // An empty user name or password is treated like a missing one, so the library gets a null
    // pointer rather than "".
    return text && !text->empty() ? text : std::nullopt;
}

const char* textOrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// MQTTASYNC_SUCCESS for a topic that can be published on, else the code it is refused with.
// The broker closes the connection on a publish to an empty or wildcard topic; one that does
// not fit on the wire would go out as another topic.
int publishTopicCheck(const std::optional<std::string>& topic) {
    // Both checks return negative library codes; send passes them on unchanged, so a topic such as
    // "a/+" is refused with the NULL_PARAMETER code and an over-long one with BAD_UTF8_STRING.
    if (!topic || topic->empty() || topic->find_first_of("+#") != std::string::npos) return MQTTASYNC_NULL_PARAMETER;
    if (!MqttTopic::fitsOnTheWire(*topic)) return MQTTASYNC_BAD_UTF8_STRING;
    return MQTTASYNC_SUCCESS;
}

}  // namespace

std::shared_ptr<MqttClient> MqttClient::create() { return std::make_shared<MqttClient>(Token{}); }

MqttClient::MqttClient(Token) {}

// A destructor must not let an exception escape, or the program terminates, so any failure of the
// release is only logged.
MqttClient::~MqttClient() {
    try {
        // Releasing here answers a connect still under way with the "abandoned" text, on whichever
        // thread drops the last reference.
        LibraryHandle::release(std::move(handle_), kAbandonedConnect);
    } catch (const std::exception& error) {
        platform::foundation::consoleLog(std::string("MqttClient: releasing the handle threw: ") + error.what());
    } catch (...) {
        platform::foundation::consoleLog("MqttClient: releasing the handle threw a non-standard exception");
    }
}

void MqttClient::setTrace(std::shared_ptr<MqttTrace> trace) { traceReceiver().set(std::move(trace)); }

void MqttClient::trace(std::int32_t level, std::string_view message) {
    // The receiver is copied out once, so a concurrent setTrace cannot swap it in the middle of
    // this call.
    const auto receiver = traceReceiver().get();
    if (!receiver) return;
    const std::string text(message);
    // Levels outside 0 to 4 are dropped silently; for example level 5 reaches no method of the
    // receiver.
    switch (level) {
        case 0: receiver->traceDebug(text); break;
        case 1: receiver->traceLog(text); break;
        case 2: receiver->traceInfo(text); break;
        case 3: receiver->traceWarn(text); break;
        case 4: receiver->traceError(text); break;
        default: break;
    }
}

std::string MqttClient::formatHost(const std::string& host, std::int32_t port, bool withSSL) {
    return std::string(withSSL ? "ssl://" : "tcp://") + host + ":" + std::to_string(port);
}

std::int32_t MqttClient::numHosts(const std::vector<std::string>& hosts, const std::vector<std::int32_t>& ports) {
    // Surplus entries of the longer list are ignored; three hosts with two ports count as 2.
    return static_cast<std::int32_t>(std::min(hosts.size(), ports.size()));
}

std::vector<std::string> MqttClient::array2charpp(const std::vector<std::string>& hosts,
                                                  const std::vector<std::int32_t>& ports, bool useSSL) {
    const std::int32_t count = numHosts(hosts, ports);
    std::vector<std::string> uris;
    uris.reserve(static_cast<std::size_t>(count) + 1);
    for (std::int32_t i = 0; i < count; ++i) uris.push_back(formatHost(hosts[i], ports[i], useSSL));
    // The trailing empty string gives the list a closing entry; two pairs give a vector of three
    // strings.
    uris.emplace_back();
    return uris;
}

std::shared_ptr<MqttClient> MqttClient::initWithHost(const std::string& host, std::int32_t port,
                                                     const std::string& clientId) {
    trace(0, ">>MqttClient::initWithHost");
    // Wraps the single host and port in one-element lists, so one code path serves both init
    // methods.
    resetBroker({host}, {port}, clientId);
    trace(0, "<<MqttClient::initWithHost");
    return shared_from_this();
}

std::shared_ptr<MqttClient> MqttClient::initWithHosts(std::vector<std::string> hosts, std::vector<std::int32_t> ports,
                                                      std::string clientId) {
    trace(0, ">>MqttClient::initWithHosts");
    resetBroker(std::move(hosts), std::move(ports), std::move(clientId));
    trace(0, "<<MqttClient::initWithHosts");
    return shared_from_this();
}

void MqttClient::resetBroker(std::vector<std::string> hosts, std::vector<std::int32_t> ports, std::string clientId) {
    std::shared_ptr<LibraryHandle> forgotten;
    {
        const std::lock_guard lock(mutex_);
        settings_.hostNames = std::move(hosts);
        settings_.ports = std::move(ports);
        settings_.clientId = std::move(clientId);
        // The handle is only moved out under the lock; it is released after the lock is dropped,
        // because the release calls into the library and answers a pending connect.
        forgotten = std::move(handle_);
    }
    LibraryHandle::release(std::move(forgotten), kSupersededConnect);
}

void MqttClient::connectWithOptions(const ConnectOptions& options, const InvocationContext& invocationContext,
                                    const std::shared_ptr<InvocationComplete>& onCompletion) {
    trace(0, ">>MessagingClient::connectWithOptions");
    // Only a live connection short-circuits; a client that is connecting, or has lost its
    // connection, goes on to start a fresh connect.
    if (isConnected()) {
        trace(3, "Client is already connected");
        if (cleanSession() == options.cleanSession()) {
            if (onCompletion) onCompletion->onSuccess(invocationContext);
        } else {
            trace(4, "Incompatible clean session values");
            if (onCompletion) onCompletion->onFailure(invocationContext, -1, "Incompatible clean session values");
        }
        return;
    }
    startConnect(options, invocationContext, onCompletion);
    trace(0, "<<MessagingClient::connectWithOptions");
}

void MqttClient::startConnect(const ConnectOptions& options, const InvocationContext& invocationContext,
                              const std::shared_ptr<InvocationComplete>& onCompletion) {
    const auto refuse = [&](int resultCode, const std::string& message) {
        // Library codes are negative, so the caller sees them negated; MQTTASYNC_NULL_PARAMETER
        // (-6) is reported as 6.
        if (onCompletion) onCompletion->onFailure(invocationContext, -resultCode, message);
    };

    Settings settings;
    {
        const std::lock_guard lock(mutex_);
        // A snapshot is taken so the rest runs without the lock; a re-initialisation on another
        // thread after this point does not change the broker this connect uses.
        settings = settings_;
    }
    // An uninitialised client, or one given empty host or port lists, is refused here without
    // creating a handle.
    if (numHosts(settings.hostNames, settings.ports) < 1) {
        trace(4, "C client create failed");
        refuse(MQTTASYNC_NULL_PARAMETER, "Unable to create client: no broker host and port");
        return;
    }

    const std::shared_ptr<SSLOptions> ssl = options.sslProperties();
    const bool useSSL = ssl != nullptr;
    // Only the first host goes to handle creation; connectOnHandle passes the full list when there
    // are two or more.
    const std::string serverUri = formatHost(settings.hostNames.front(), settings.ports.front(), useSSL);
    trace(2, "first serverURI is " + serverUri);

    // The library takes a client key and certificate only as files; rather than write a private
    // key to disk, such a connect is refused.
    if (ssl && !ssl->keyStore() && (ssl->pkey() || ssl->x509())) {
        trace(4, "C client connect failed");
        refuse(MQTTASYNC_BAD_MQTT_OPTION,
               "Unable to connect: a client key and certificate held in memory are not supported; "
               "give them as PEM files (keyStore, privateKey)");
        return;
    }

    const LibraryHandle::Creation creation = LibraryHandle::create(serverUri, settings.clientId, weak_from_this());
    if (!creation.handle) {
        trace(4, "C client create failed");
        refuse(creation.resultCode,
               "Unable to create client for " + serverUri + ": " + MQTTAsync_strerror(creation.resultCode));
        return;
    }
    const std::shared_ptr<LibraryHandle> handle = creation.handle;
    trace(0, "C Client created");
    // The credentials are stored on the handle because connectOnHandle only passes the handle's
    // user name and password on to the library, possibly later on the service lane.
    handle->keepCredentials(nonEmpty(options.userName()), nonEmpty(options.password()));
    // The record is added and the connect request set on the handle before the handle is published
    // in handle_. A release from another thread therefore always finds a request to answer.
    void* requestKey = PendingRequests::shared().add(handle->key(), RequestRecord{onCompletion, invocationContext});
    handle->setConnectRequest(requestKey);

    std::shared_ptr<LibraryHandle> replaced;
    {
        const std::lock_guard lock(mutex_);
        // Recorded before the connect completes, so cleanSession() reflects this attempt even if
        // it later fails.
        settings_.cleanSession = options.cleanSession();
        replaced = std::exchange(handle_, handle);
    }
    // Released only after the new handle is in place; its own pending connect is answered with the
    // superseded text.
    LibraryHandle::release(std::move(replaced), kSupersededConnect);

    // The broker would cut off a let-go handle of this client id that still delivers what it
    // accepted: the connect waits for it, off the caller's thread, within its own timeout.
    const std::weak_ptr<LibraryHandle> held = handle;
    const auto connect = HeldConnect::create(
        options.timeout(),
        [held, options, settings, useSSL](std::int32_t secondsLeft) {
            const auto waited = held.lock();
            if (!waited || waited->isReleased()) return;
            ConnectOptions rest = options;
            // The remaining seconds replace the timeout, so the library's connect timeout covers
            // only the time not yet spent waiting; a non-positive value keeps the original.
            if (secondsLeft > 0) rest.setTimeout(secondsLeft);
            connectOnHandle(*waited, rest, settings, useSSL);
        },
        [held] { answerHeldConnectTimedOut(held.lock()); },
        [held] {
            const auto waited = held.lock();
            return waited && !waited->isReleased();
        });
    // When this returns true the connect is deferred and runs later through startOnServiceLane.
    // Otherwise there is nothing to wait for, and the connect happens now on the caller's thread.
    if (DrainingClientIds::shared().deferWhileDraining(serverUri, settings.clientId,
                                                       [connect] { connect->startOnServiceLane(); })) {
        trace(2, "Waiting for an earlier connection of this client id to deliver its messages");
        connect->watchTimeout();
        return;
    }
    connectOnHandle(*handle, options, settings, useSSL);
}

void MqttClient::answerHeldConnectTimedOut(const std::shared_ptr<LibraryHandle>& handle) {
    if (!handle) return;
    // Taking the record means only one path answers: if a release or the library has already taken
    // it, nothing more is sent.
    const auto record = PendingRequests::shared().take(handle->connectRequest());
    if (!record || !record->callbackObject) return;
    trace(4, kHeldConnectTimedOut);
    // MQTTASYNC_FAILURE is passed as it is, not negated, so this failure arrives as -1.
    record->callbackObject->onFailure(record->invocationContext, MQTTASYNC_FAILURE, kHeldConnectTimedOut);
}

void MqttClient::connectOnHandle(LibraryHandle& handle, const ConnectOptions& options, const Settings& settings,
                                 bool useSSL) {
    const std::shared_ptr<SSLOptions> ssl = options.sslProperties();
    MQTTAsync_connectOptions connectOptions = MQTTAsync_connectOptions_initializer;
    connectOptions.keepAliveInterval = options.keepAliveInterval();
    connectOptions.cleansession = options.cleanSession() ? 1 : 0;
    connectOptions.maxInflight = 10;
    connectOptions.connectTimeout = options.timeout();
    connectOptions.retryInterval = 20;
    connectOptions.MQTTVersion = MQTTVERSION_3_1;
    // These point into the credentials the handle keeps; empty texts were already turned into null
    // in startConnect.
    connectOptions.username = handle.userName();
    connectOptions.password = handle.password();

    // The library copies the URI list during the connect call.
    const std::int32_t hostCount = numHosts(settings.hostNames, settings.ports);
    std::vector<std::string> serverUris;
    std::vector<char*> serverUriPointers;
    // With a single host the URI given to LibraryHandle::create is used, and no list is passed.
    if (hostCount >= 2) {
        serverUris = array2charpp(settings.hostNames, settings.ports, useSSL);
        // The pointers are taken after the strings are complete, because growing serverUris would
        // move their buffers. Both vectors live until MQTTAsync_connect returns.
        for (std::int32_t i = 0; i < hostCount; ++i) serverUriPointers.push_back(serverUris[i].data());
        serverUriPointers.push_back(nullptr);
        connectOptions.serverURIcount = hostCount;
        connectOptions.serverURIs = serverUriPointers.data();
    }

    MQTTAsync_willOptions willOptions = MQTTAsync_willOptions_initializer;
    if (const std::shared_ptr<MqttMessage> will = options.willMessage()) {
        trace(0, "Will message has been provided");
        // A will without a topic is given "" as its topic name, since the library field cannot be
        // left null here.
        willOptions.topicName = will->destinationName() ? will->destinationName()->c_str() : "";
        // payloadCString reads only up to the payload's first zero byte, so a will payload with
        // embedded zeros is cut short there.
        willOptions.message = will->payloadCString();
        willOptions.retained = will->isRetained() ? 1 : 0;
        willOptions.qos = will->qos();
        connectOptions.will = &willOptions;
        trace(0, std::string("Payload is ") + will->payloadCString());
    }

    // Declared at function scope, like willOptions, because connectOptions keeps their addresses
    // until MQTTAsync_connect returns.
    MQTTAsync_SSLOptions sslOptions = MQTTAsync_SSLOptions_initializer;
    if (ssl) {
        sslOptions.trustStore = textOrNull(ssl->trustStore());
        sslOptions.keyStore = textOrNull(ssl->keyStore());
        sslOptions.privateKey = textOrNull(ssl->privateKey());
        sslOptions.privateKeyPassword = textOrNull(ssl->privateKeyPassword());
        sslOptions.enabledCipherSuites = textOrNull(ssl->enabledCipherSuites());
        sslOptions.enableServerCertAuth = ssl->enableServerCertAuth() ? 1 : 0;
        // Checking the chain without the name would accept any certificate the CA ever signed.
        sslOptions.verify = ssl->enableServerCertAuth() ? 1 : 0;
        connectOptions.ssl = &sslOptions;
    }

    connectOptions.onSuccess = &LibraryCallbacks::onSuccess;
    connectOptions.onFailure = &LibraryCallbacks::onFailure;
    // The context is the connect request key, which LibraryCallbacks uses to find the record to
    // answer.
    connectOptions.context = handle.connectRequest();

    handle.registerEventFunctions();
    trace(0, "Calling C client to make connection");
    // A non-success here means the library refused synchronously and will not call onSuccess or
    // onFailure for this attempt.
    const int rc = MQTTAsync_connect(handle.get(), &connectOptions);
    if (rc == MQTTASYNC_SUCCESS) {
        trace(2, "C client connect invoked successfully");
        return;
    }
    trace(4, "C client connect failed");
    // Unless a re-initialisation on another thread has answered it already.
    if (const auto record = PendingRequests::shared().take(handle.connectRequest()); record && record->callbackObject) {
        // The library code is negated, as in startConnect's refusals.
        record->callbackObject->onFailure(record->invocationContext, -rc, "Unable to connect");
    }
}

void MqttClient::issueAnsweredRequest(const std::string& topicFilter, const char* refusal,
                                      const InvocationContext& invocationContext,
                                      const std::shared_ptr<InvocationComplete>& onCompletion,
                                      const std::function<int(MQTTAsync, MQTTAsync_responseOptions*)>& request) {
    const auto handle = currentHandle();
    // Neither a missing handle nor a disconnected client answers; the completion object is never
    // called in that case.
    if (!handle || !MQTTAsync_isConnected(handle->get())) return;
    if (!MqttTopic::fitsOnTheWire(topicFilter)) {
        // For example a subscribe refusal reads "Error subscribing to topic filter, rc -5".
        const std::string failure = refusal + std::string(", rc ") + std::to_string(MQTTASYNC_BAD_UTF8_STRING);
        trace(4, failure);
        if (onCompletion) onCompletion->onFailure(invocationContext, -1, failure);
        return;
    }
    void* key = PendingRequests::shared().add(handle->key(), RequestRecord{onCompletion, invocationContext});
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = &LibraryCallbacks::onSuccess;
    response.onFailure = &LibraryCallbacks::onFailure;
    response.context = key;
    // A request the library refuses at once gets no callback, so its record is taken back here and
    // the caller is never answered.
    if (request(handle->get(), &response) != MQTTASYNC_SUCCESS) PendingRequests::shared().take(key);
}

void MqttClient::subscribe(const std::string& topicFilter, std::int32_t qos, const InvocationContext& invocationContext,
                           const std::shared_ptr<InvocationComplete>& onCompletion) {
    trace(0, ">>MqttClient::subscribe");
    // Captures by reference, which holds because issueAnsweredRequest calls the lambda before
    // returning.
    const auto request = [&](MQTTAsync handle, MQTTAsync_responseOptions* response) {
        return MQTTAsync_subscribe(handle, topicFilter.c_str(), qos, response);
    };
    issueAnsweredRequest(topicFilter, "Error subscribing to topic filter", invocationContext, onCompletion, request);
    trace(0, "<<MqttClient::subscribe");
}

void MqttClient::unsubscribe(const std::string& topicFilter, const InvocationContext& invocationContext,
                             const std::shared_ptr<InvocationComplete>& onCompletion) {
    trace(0, ">>MqttClient::unsubscribe");
    const auto request = [&](MQTTAsync handle, MQTTAsync_responseOptions* response) {
        return MQTTAsync_unsubscribe(handle, topicFilter.c_str(), response);
    };
    issueAnsweredRequest(topicFilter, "Error unsubscribing from topic filter", invocationContext, onCompletion,
                         request);
    trace(0, "<<MqttClient::unsubscribe");
}

void MqttClient::send(const MqttMessage& message, const InvocationContext& invocationContext,
                      const std::shared_ptr<InvocationComplete>& onCompletion) {
    (void)invocationContext;  // a send is answered with the client itself
    trace(0, ">>MessagingClient::send");
    const auto handle = currentHandle();
    if (!handle) trace(4, "MessagingClient::send Program error: myClient is null");
    if (handle) {
        MQTTAsync_message libraryMessage = MQTTAsync_message_initializer;
        libraryMessage.payloadlen = message.payloadLength();
        // The message's own bytes are lent to the library for the duration of the call;
        // payloadLength excludes the stored trailing zero.
        libraryMessage.payload = const_cast<std::uint8_t*>(message.payload().data());
        libraryMessage.qos = message.qos();
        libraryMessage.retained = message.isRetained() ? 1 : 0;
        MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;

        // The library checks the connection under the same lock as it queues the message (a
        // handle made without create options refuses with MQTTASYNC_DISCONNECTED), so one call
        // both asks and sends. A topic that cannot be published on is refused as the library
        // refuses a bad request, but only on a connected client, as before.
        int rc = MQTTASYNC_DISCONNECTED;
        const int topicCheck = publishTopicCheck(message.destinationName());
        if (topicCheck == MQTTASYNC_SUCCESS) {
            rc = MQTTAsync_sendMessage(handle->get(), message.destinationName()->c_str(), &libraryMessage, &response);
        } else if (MQTTAsync_isConnected(handle->get())) {
            rc = topicCheck;
        }
        // MQTTASYNC_DISCONNECTED is the only result that produces no answer; any other code,
        // success or not, is answered during this call.
        if (rc != MQTTASYNC_DISCONNECTED) {
            trace(0, "isConnected returns true");
            std::string failure;
            if (rc == MQTTASYNC_SUCCESS) {
                trace(2, "Message published to C client");
            } else {
                failure = "Error sending topic or message, rc " + std::to_string(rc);
                trace(4, failure);
            }
            if (onCompletion) {
                // The answer's context is built from this client, not the caller's
                // invocationContext.
                const InvocationContext self = InvocationContext::fromObject(shared_from_this(), "MqttClient");
                if (rc == MQTTASYNC_SUCCESS) {
                    onCompletion->onSuccess(self);
                } else {
                    onCompletion->onFailure(self, -1, failure);
                }
            }
        }
    }
    trace(0, "<<MessagingClient::send");
}

void MqttClient::disconnectWithOptions(const DisconnectOptions& options, const InvocationContext& invocationContext,
                                       const std::shared_ptr<InvocationComplete>& onCompletion) {
    (void)options;  // always closes at once
    trace(0, ">>MessagingClient::disconnectWithOptions");
    if (const auto handle = currentHandle()) {
        MQTTAsync_disconnectOptions disconnectOptions = MQTTAsync_disconnectOptions_initializer;
        // A timeout of 0 asks the library not to wait for in-flight work before closing.
        disconnectOptions.timeout = 0;
        void* key = nullptr;
        // Without a completion object no record is stored and no library callbacks are set, so
        // nothing is answered.
        if (onCompletion) {
            key = PendingRequests::shared().add(handle->key(), RequestRecord{onCompletion, invocationContext});
            disconnectOptions.onSuccess = &LibraryCallbacks::onSuccess;
            disconnectOptions.onFailure = &LibraryCallbacks::onFailure;
            disconnectOptions.context = key;
        }
        if (MQTTAsync_disconnect(handle->get(), &disconnectOptions) != MQTTASYNC_SUCCESS && key) {
            PendingRequests::shared().take(key);
        }
    }
    trace(0, "<<MessagingClient::disconnectWithOptions");
}

bool MqttClient::isConnected() const {
    // The handle is copied under the lock and queried outside it; another thread may let it go in
    // between, and the copy keeps it alive.
    const auto handle = currentHandle();
    return handle && MQTTAsync_isConnected(handle->get());
}

std::vector<std::string> MqttClient::hostNames() const {
    const std::lock_guard lock(mutex_);
    return settings_.hostNames;
}

std::vector<std::int32_t> MqttClient::ports() const {
    const std::lock_guard lock(mutex_);
    return settings_.ports;
}

std::string MqttClient::clientId() const {
    const std::lock_guard lock(mutex_);
    return settings_.clientId;
}

bool MqttClient::cleanSession() const {
    const std::lock_guard lock(mutex_);
    return settings_.cleanSession;
}

// Read fresh on every event, so a receiver set later gets all events after that point.
std::shared_ptr<MqttCallbacks> MqttClient::callbacks() const { return callbacks_.get(); }

void MqttClient::setCallbacks(std::shared_ptr<MqttCallbacks> callbacks) { callbacks_.set(std::move(callbacks)); }

std::shared_ptr<LibraryHandle> MqttClient::currentHandle() const {
    const std::lock_guard lock(mutex_);
    // Returns a shared copy so callers keep the handle alive for their call even if another thread
    // lets it go.
    return handle_;
}

void MqttClient::connlostFwdWithCause(const std::string& cause) {
    if (const auto receiver = callbacks()) receiver->onConnectionLost(shared_from_this(), cause);
}

std::int32_t MqttClient::msgarrdFwdWithTopic(const char* topicName, int topicLength, MQTTAsync_message* message) {
    (void)topicLength;  // the library passes 0 for every topic without a zero byte
    std::optional<std::string> topic;
    // A null topic, or one that is not valid UTF-8, arrives as a message with no topic rather than
    // being dropped.
    if (topicName && platform::foundation::Utf8::isValid(topicName)) topic = std::string(topicName);
    // The payload is copied into the new message, so receivers never point into the library's
    // message buffer.
    const auto arrived = MqttMessage::initWithMqttMessage(std::move(topic), message->payload, message->payloadlen,
                                                          message->msgid, message->qos, message->retained != 0,
                                                          message->dup != 0);
    if (const auto receiver = callbacks()) receiver->onMessageArrived(shared_from_this(), arrived);
    // Returns 1 whether or not any receiver is set.
    return 1;
}

void MqttClient::msgdeliveredFwdWithToken(std::int32_t token) {
    if (const auto receiver = callbacks()) receiver->onMessageDelivered(shared_from_this(), token);
}
