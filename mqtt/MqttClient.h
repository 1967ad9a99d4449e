#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <MQTTAsync.h>

#include "mqtt/ConnectOptions.h"
#include "mqtt/DisconnectOptions.h"
#include "mqtt/InvocationComplete.h"
#include "mqtt/InvocationContext.h"
#include "mqtt/MqttCallbacks.h"
#include "mqtt/MqttMessage.h"
#include "mqtt/MqttTrace.h"
#include "platform/foundation/AtomicProperty.h"

class LibraryHandle;

// The client of one MQTT 3.1 broker connection over the asynchronous Paho library: one broker
// URI, or a list of them tried in turn. Requests answer through their InvocationComplete
// exactly once (subscribe, unsubscribe and disconnect may get no answer, as noted below),
// either during the call (on the caller's thread) or later on the library's threads; the
// connection's events reach this client's MqttCallbacks on the library's threads.
// Lives in a std::shared_ptr and owns its library handle: dropping the last reference frees
// the client and lets the handle go; the handle's late events are then dropped.
//
// A handle the client lets go (re-initialised, replaced by a new connect, or the client
// dropped) first delivers the messages its sends were answered with success for, then is
// disconnected and destroyed, on the service lane. Until then a connect of any client under the
// same broker URI and client id waits (the broker would cut the old connection off), and starts
// on the service lane: its answers then all come later. When its own connect timeout passes
// first, it is answered with -1 and "Connect timed out: an earlier connection of this client id
// was still delivering its messages". A connect still under way on it is answered
// at once, on the thread that lets it go (the caller of initWithHost or connectWithOptions, or
// whichever thread drops the last reference), with -1 and "Connect superseded: the client was
// initialised again or connected anew", or "Connect abandoned: the client was released".
class MqttClient : public std::enable_shared_from_this<MqttClient> {
    struct Token {};

public:
    // An uninitialised client; initWithHost or initWithHosts gives it its broker.
    static std::shared_ptr<MqttClient> create();
    explicit MqttClient(Token);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Process-wide trace receiver (none at start): level 0 debug, 1 log, 2 info, 3 warn, 4 error.
    static void setTrace(std::shared_ptr<MqttTrace> trace);
    static void trace(std::int32_t level, std::string_view message);

    // "ssl://" or "tcp://", the host, ":", the port in decimal.
    static std::string formatHost(const std::string& host, std::int32_t port, bool withSSL);
    // The smaller of the two counts.
    static std::int32_t numHosts(const std::vector<std::string>& hosts, const std::vector<std::int32_t>& ports);
    // numHosts URIs, closed by one empty entry.
    static std::vector<std::string> array2charpp(const std::vector<std::string>& hosts,
                                                 const std::vector<std::int32_t>& ports, bool useSSL);

    // May be applied again: replaces the broker list and client id and lets the current handle
    // go (see above). Callbacks stay.
    std::shared_ptr<MqttClient> initWithHost(const std::string& host, std::int32_t port, const std::string& clientId);
    std::shared_ptr<MqttClient> initWithHosts(std::vector<std::string> hosts, std::vector<std::int32_t> ports,
                                              std::string clientId);

    // On a connected client: succeeds at once when the clean-session flag matches, else fails
    // with -1 "Incompatible clean session values". Otherwise starts a connect on a fresh handle,
    // letting the previous one go (see above).
    void connectWithOptions(const ConnectOptions& options, const InvocationContext& invocationContext,
                            const std::shared_ptr<InvocationComplete>& onCompletion);
    // Subscribe, unsubscribe and send do nothing (no answer) unless connected. On a connected
    // client, a topic filter that does not fit on the wire (MqttTopic) is refused during the
    // call with -1 "Error subscribing to topic filter, rc -5" (or "Error unsubscribing from
    // topic filter, rc -5") and the caller's context.
    void subscribe(const std::string& topicFilter, std::int32_t qos, const InvocationContext& invocationContext,
                   const std::shared_ptr<InvocationComplete>& onCompletion);
    void unsubscribe(const std::string& topicFilter, const InvocationContext& invocationContext,
                     const std::shared_ptr<InvocationComplete>& onCompletion);
    // Answered during the call, with this client as the context: success once the library has
    // accepted the message, else -1 "Error sending topic or message, rc <code>". A message
    // without a topic, or to an empty topic or one holding '+' or '#', is refused so (rc -6);
    // one on a topic that does not fit on the wire (MqttTopic) with rc -5.
    void send(const MqttMessage& message, const InvocationContext& invocationContext,
              const std::shared_ptr<InvocationComplete>& onCompletion);
    // Closes at once; options are not read. No completion object: no answer.
    void disconnectWithOptions(const DisconnectOptions& options, const InvocationContext& invocationContext,
                               const std::shared_ptr<InvocationComplete>& onCompletion = nullptr);
    bool isConnected() const;

    std::vector<std::string> hostNames() const;
    std::vector<std::int32_t> ports() const;
    std::string clientId() const;
    // The clean-session flag of the last connect that created a handle; false before.
    bool cleanSession() const;
    std::shared_ptr<MqttCallbacks> callbacks() const;
    void setCallbacks(std::shared_ptr<MqttCallbacks> callbacks);

    // Hand-offs of the connection's events; run on the library's threads, called by the
    // trampolines registered on handles this client created.
    void connlostFwdWithCause(const std::string& cause);
    std::int32_t msgarrdFwdWithTopic(const char* topicName, int topicLength, MQTTAsync_message* message);
    void msgdeliveredFwdWithToken(std::int32_t token);

private:
    struct Settings {
        std::vector<std::string> hostNames;
        std::vector<std::int32_t> ports;
        std::string clientId;
        bool cleanSession = false;
    };

    std::shared_ptr<LibraryHandle> currentHandle() const;
    void resetBroker(std::vector<std::string> hosts, std::vector<std::int32_t> ports, std::string clientId);
    // Subscribe and unsubscribe: only on a connected handle; a filter that does not fit on the
    // wire is refused with the text refusal, and a request the library refuses at once is
    // dropped without an answer.
    void issueAnsweredRequest(const std::string& topicFilter, const char* refusal,
                              const InvocationContext& invocationContext,
                              const std::shared_ptr<InvocationComplete>& onCompletion,
                              const std::function<int(MQTTAsync, MQTTAsync_responseOptions*)>& request);
    void startConnect(const ConnectOptions& options, const InvocationContext& invocationContext,
                      const std::shared_ptr<InvocationComplete>& onCompletion);
    // Service lane: a connect held behind a let-go handle of its client id for its whole timeout.
    static void answerHeldConnectTimedOut(const std::shared_ptr<LibraryHandle>& handle);
    // The caller's thread, or the service lane for a connect that waited.
    static void connectOnHandle(LibraryHandle& handle, const ConnectOptions& options, const Settings& settings,
                                bool useSSL);

    // Guards settings_ and handle_ only; never held while calling the library, whose threads
    // call back into this client while holding the library's own lock.
    mutable std::mutex mutex_;
    Settings settings_;
    std::shared_ptr<LibraryHandle> handle_;
    platform::foundation::AtomicProperty<std::shared_ptr<MqttCallbacks>> callbacks_;
};
