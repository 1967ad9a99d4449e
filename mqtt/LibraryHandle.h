#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <MQTTAsync.h>

class MqttClient;

// One Paho asynchronous client handle, destroyed with it (MQTTAsync_destroy). It registers the
// event functions with a route to the client that created it, and keeps the credentials the
// library reads when it sends the connect.
class LibraryHandle {
    struct Token {};

public:
    struct Creation {
        std::shared_ptr<LibraryHandle> handle;  // none when the library refused
        int resultCode = MQTTASYNC_SUCCESS;
    };

    static Creation create(const std::string& serverUri, const std::string& clientId,
                           std::shared_ptr<MqttClient> owner);
    LibraryHandle(Token, MQTTAsync handle, void* routeKey) : handle_(handle), routeKey_(routeKey) {}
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

    // Disconnects the handle and destroys it on the global queue, never on a library thread;
    // from now on its connection's end is not reported as a loss.
    static void release(std::shared_ptr<LibraryHandle> handle);

    // For the end of the process, off library threads. Disconnects every connected handle,
    // letting in-flight QoS 1 and 2 messages complete within the time-out, and waits for the
    // answers (a little longer than the time-out at most). No connection end is reported as
    // a loss from now on.
    static void disconnectAll(std::chrono::milliseconds timeout);
    // Destroys every live handle's library side at once: no answer or event starts after it.
    // Only when nothing else can use a handle any more (the queues are drained).
    static void destroyAll();

private:
    static void disconnectThenDestroyOnGlobalQueue(std::shared_ptr<LibraryHandle> handle);
    static void releaseDisconnectedOnLibraryThread(void* context);

    MQTTAsync handle_;
    void* routeKey_;
    std::optional<std::string> userName_;
    std::optional<std::string> password_;
};
