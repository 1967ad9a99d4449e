#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <MQTTAsync.h>

class MqttClient;

// One Paho asynchronous client handle, destroyed with it (MQTTAsync_destroy). It registers the
// event functions with a route to the client that created it (which owns the handle), and
// keeps the credentials the library reads when it sends the connect. From the moment it is let
// go until it is destroyed, its server URI and client id count as draining (DrainingClientIds).
class LibraryHandle {
    struct Token {};

public:
    struct Creation {
        std::shared_ptr<LibraryHandle> handle;  // none when the library refused
        int resultCode = MQTTASYNC_SUCCESS;
    };

    static Creation create(const std::string& serverUri, const std::string& clientId,
                           std::weak_ptr<MqttClient> owner);
    LibraryHandle(Token, MQTTAsync handle, void* routeKey, std::string serverUri, std::string clientId)
        : handle_(handle), routeKey_(routeKey), serverUri_(std::move(serverUri)), clientId_(std::move(clientId)) {}
    ~LibraryHandle();
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;

    MQTTAsync get() const { return handle_; }
    // The opaque key that answers and events of this handle carry.
    void* key() const { return routeKey_; }

    // Registers the event functions with the route; the result is not examined.
    void registerEventFunctions();

    // Kept here because the library holds the pointers until the handle is gone.
    void keepCredentials(std::optional<std::string> userName, std::optional<std::string> password);
    const char* userName() const { return userName_ ? userName_->c_str() : nullptr; }
    const char* password() const { return password_ ? password_->c_str() : nullptr; }

    // The pending request of this handle's connect, set before the handle is published.
    void setConnectRequest(void* requestKey) { connectRequest_ = requestKey; }
    void* connectRequest() const { return connectRequest_; }

    // Once release() has begun for it.
    bool isReleased() const { return released_.load(); }

    // Lets the handle go. A connect still under way is answered during this call, on the
    // calling thread: onFailure(-1, abandonedConnectText); the library's own answer to it is
    // dropped. Then, on the service lane and never on a library thread, the handle delivers
    // the messages the library accepted (giving up once none has completed for drainTimeout),
    // learns that the broker has read them, and is disconnected and destroyed; until then a
    // connect under its server URI and client id waits. From now on its connection's end is not
    // reported as a loss.
    static void release(std::shared_ptr<LibraryHandle> handle, const std::string& abandonedConnectText);

    static constexpr std::chrono::milliseconds drainTimeout{10000};

    // For the end of the process, off library threads. Disconnects every connected handle,
    // letting in-flight QoS 1 and 2 messages complete within the time-out, and waits for the
    // answers (a little longer than the time-out at most). No connection end is reported as
    // a loss from now on. Releases still under way then end at once: the end of the process
    // waits for none of them beyond the time-out.
    static void disconnectAll(std::chrono::milliseconds timeout);
    // Destroys every live handle's library side at once: no answer or event starts after it.
    // Only when nothing else can use a handle any more (the queues are drained).
    static void destroyAll();

private:
    std::size_t undeliveredMessages() const;
    static void drainOnServiceLane(std::shared_ptr<LibraryHandle> handle, std::size_t lastUndelivered,
                                   std::chrono::steady_clock::time_point giveUpAt);
    static void confirmReadThenDisconnectOnServiceLane(std::shared_ptr<LibraryHandle> handle);
    static void disconnectConfirmedOnLibraryThread(void* context);
    static void disconnectThenDestroyOnServiceLane(std::shared_ptr<LibraryHandle> handle,
                                                   std::chrono::milliseconds timeout);
    static void releaseDisconnectedOnLibraryThread(void* context);
    // Until the request under key is answered; past giveUpAt, onGiveUp gets the handle.
    static void awaitAnswerOnServiceLane(void* key, std::chrono::steady_clock::time_point giveUpAt,
                                         void (*onGiveUp)(std::shared_ptr<LibraryHandle>));

    MQTTAsync handle_;
    void* routeKey_;
    void* connectRequest_ = nullptr;
    const std::string serverUri_;
    const std::string clientId_;
    std::atomic<bool> released_{false};
    std::optional<std::string> userName_;
    std::optional<std::string> password_;
};
