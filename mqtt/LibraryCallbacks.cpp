/*
 * Implements the five functions the MQTT library calls, each run through one guard that marks the
 * thread as inside a library callback and logs and swallows any exception. Answer functions take
 * their record out of PendingRequests by the context key, so a repeated or late answer finds
 * nothing, and hand the caller's context to onSuccess or onFailure. Event functions look the key
 * up in HandleRoutes and forward to the owning MqttClient while it still exists. msgArrived frees
 * the message and topic in every case.
 */
#include "mqtt/LibraryCallbacks.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "mqtt/HandleRoutes.h"
#include "mqtt/MqttClient.h"
#include "mqtt/PendingRequests.h"
#include "platform/foundation/ConsoleLog.h"

namespace {

// One flag per thread, so a library thread's mark never shows on another thread.
thread_local bool insideLibraryCallback = false;

template <typename Work>
void runGuardedOnLibraryThread(const char* where, Work&& work) noexcept {
    // Saving the previous value lets a nested guard restore true rather than false; Restore puts
    // it back on every exit path.
    const bool outer = std::exchange(insideLibraryCallback, true);
    struct Restore {
        bool outer;
        ~Restore() { insideLibraryCallback = outer; }
    } restore{outer};
    try {
        work();
    } catch (const std::exception& error) {
        // Logging can itself throw; the inner try keeps the noexcept function from calling
        // std::terminate.
        try {
            platform::foundation::consoleLog(std::string(where) + ": receiver threw: " + error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            platform::foundation::consoleLog(std::string(where) + ": receiver threw a non-standard exception");
        } catch (...) {
        }
    }
}

struct ArrivedMessageRelease {
    void operator()(MQTTAsync_message* message) const { MQTTAsync_freeMessage(&message); }
};

struct TopicNameRelease {
    void operator()(char* topicName) const { MQTTAsync_free(topicName); }
};

// The client that a handle's event goes to; none once the handle or the client is gone.
std::shared_ptr<MqttClient> routedClient(void* context, bool lossReport = false) {
    const auto route = HandleRoutes::shared().find(context);
    // Only loss reports are dropped for a retired route; arrivals and deliveries still reach the
    // client.
    if (!route || (lossReport && route->retired)) return nullptr;
    // The owner is weak: null once the client is destroyed.
    return route->owner.lock();
}

}  // namespace

bool LibraryCallbacks::runningOnThisThread() { return insideLibraryCallback; }

void LibraryCallbacks::onSuccess(void* context, MQTTAsync_successData*) {
    runGuardedOnLibraryThread("MqttClient::onSuccess", [&] {
        MqttClient::trace(0, ">>MqttClient::onSuccess");
        // Taking the record removes it, so each request is answered at most once; a record without
        // a receiver is simply discarded.
        if (const auto record = PendingRequests::shared().take(context); record && record->callbackObject) {
            record->callbackObject->onSuccess(record->invocationContext);
        }
        MqttClient::trace(0, "<<MqttClient::onSuccess");
    });
}

void LibraryCallbacks::onFailure(void* context, MQTTAsync_failureData* response) {
    runGuardedOnLibraryThread("MqttClient::onFailure", [&] {
        MqttClient::trace(0, ">>MqttClient::onFailure");
        // Stays -1, with an empty message, when the library passes no failure data.
        std::int32_t code = -1;
        std::string message;
        if (response) {
            code = response->code;
            if (response->message) {
                message = response->message;
            } else {
                MqttClient::trace(2, "No reason for failure was provided by the C Client");
            }
        }
        if (const auto record = PendingRequests::shared().take(context); record && record->callbackObject) {
            record->callbackObject->onFailure(record->invocationContext, code, message);
        }
        MqttClient::trace(0, "<<MqttClient::onFailure");
    });
}

void LibraryCallbacks::connectionLost(void* context, char* cause) {
    runGuardedOnLibraryThread("MessagingClient::connectionLost", [&] {
        MqttClient::trace(0, ">>MessagingClient::connectionLost");
        const std::string reason = cause ? std::string(cause) : std::string("Unknown");
        if (const auto client = routedClient(context, true)) client->connlostFwdWithCause(reason);
        MqttClient::trace(0, "<<MessagingClient::connectionLost");
    });
}

int LibraryCallbacks::msgArrived(void* context, char* topicName, int topicLength, MQTTAsync_message* message) {
    // Taken in every case: released here, never delivered again.
    const std::unique_ptr<MQTTAsync_message, ArrivedMessageRelease> ownedMessage(message);
    const std::unique_ptr<char, TopicNameRelease> ownedTopic(topicName);
    // The lines one message logs here (the receiver's, and a receipt's sent at once) go out
    // in one write.
    const platform::foundation::ConsoleLog::Batch batch;
    runGuardedOnLibraryThread("MqttClient::msgArrived", [&] {
        MqttClient::trace(0, ">>MqttClient::msgArrived");
        // Topic and message are freed when this function returns, so the receiver must copy
        // anything it keeps.
        if (const auto client = routedClient(context)) client->msgarrdFwdWithTopic(topicName, topicLength, message);
        MqttClient::trace(0, "<<MessagingClient::msgArrived");
    });
    // Tells the library the message was consumed; any other value would have it delivered again
    // after it was already freed above.
    return 1;
}

void LibraryCallbacks::msgDelivered(void* context, MQTTAsync_token token) {
    runGuardedOnLibraryThread("MqttClient::msgDelivered", [&] {
        MqttClient::trace(0, ">>MqttClient::msgDelivered");
        if (const auto client = routedClient(context)) client->msgdeliveredFwdWithToken(token);
        MqttClient::trace(0, "<<MqttClient::msgDelivered");
    });
}
