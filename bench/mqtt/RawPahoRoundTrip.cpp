/*
 * Runs the same publish-and-receive measurement directly on Paho's MQTTAsync C API, as the
 * reference for MqttClient. Two handles are owned by unique_ptr with a deleter that calls
 * MQTTAsync_destroy. Both get the same RoundTripProgress as callback context, so subscriber
 * arrivals and publisher delivery completions update shared counts. Connect, subscribe and
 * disconnect each pass a stack OneAnswer as context to the success and failure callbacks and block
 * until it is answered. The send loop uses the same window as the MqttClient run and returns the
 * seconds from the first send until every message is complete.
 */
#include "bench/mqtt/RawPahoRoundTrip.h"

#include <MQTTAsync.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/mqtt/RoundTripProgress.h"

namespace tavio::bench {

namespace {

struct HandleDestroy {
    // The deleter receives the handle by value and passes its address, because MQTTAsync_destroy
    // takes a pointer to the handle.
    void operator()(MQTTAsync handle) const { MQTTAsync_destroy(&handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<MQTTAsync>, HandleDestroy>;

// The library's callbacks; all run on its threads.
int messageArrivedOnLibraryThread(void* context, char* topicName, int, MQTTAsync_message* message) {
    // Paho hands ownership of the message and topic to this callback, so both are freed here.
    // Returning 1 tells the library the message was taken.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    static_cast<RoundTripProgress*>(context)->messageArrived();
    return 1;
}

void deliveryCompleteOnLibraryThread(void* context, MQTTAsync_token) {
    static_cast<RoundTripProgress*>(context)->messageDelivered();
}

// The context is the OneAnswer placed in the options of the request being answered.
void succeededOnLibraryThread(void* context, MQTTAsync_successData*) { static_cast<OneAnswer*>(context)->answer(true); }

void failedOnLibraryThread(void* context, MQTTAsync_failureData*) { static_cast<OneAnswer*>(context)->answer(false); }

// A connected handle whose events go to progress.
Handle connectedHandle(const RoundTripSettings& settings, const char* clientId, RoundTripProgress& progress) {
    const std::string uri = "tcp://" + settings.host + ":" + std::to_string(settings.port);
    MQTTAsync created = nullptr;
    if (MQTTAsync_create(&created, uri.c_str(), clientId, MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTASYNC_SUCCESS) {
        throw RoundTripFailed("raw: create failed");
    }
    Handle handle(created);
    // The raw pointer to progress stays valid because rawPahoRoundTrip declares progress before
    // both handles, so the handles are destroyed first. No connection-lost callback is set.
    MQTTAsync_setCallbacks(handle.get(), &progress, nullptr, &messageArrivedOnLibraryThread,
                           &deliveryCompleteOnLibraryThread);

    OneAnswer connected;
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    // The same library settings as the MqttClient layer, as listed for RoundTripSettings: MQTT
    // 3.1, clean session, maxInflight 10, retry interval 20 s.
    options.MQTTVersion = MQTTVERSION_3_1;
    options.cleansession = 1;
    options.keepAliveInterval = 60;
    options.maxInflight = 10;
    options.connectTimeout = 10;
    options.retryInterval = 20;
    options.onSuccess = &succeededOnLibraryThread;
    options.onFailure = &failedOnLibraryThread;
    options.context = &connected;
    // Fails both when the request is refused immediately and when the answer is failure or does
    // not come within 10 s.
    if (MQTTAsync_connect(handle.get(), &options) != MQTTASYNC_SUCCESS || !connected.waitForSuccess()) {
        throw RoundTripFailed("raw: connect failed");
    }
    return handle;
}

void disconnect(const Handle& handle) {
    OneAnswer disconnected;
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.onSuccess = &succeededOnLibraryThread;
    options.onFailure = &failedOnLibraryThread;
    options.context = &disconnected;
    // Waits only if the request was accepted, and ignores the answer.
    if (MQTTAsync_disconnect(handle.get(), &options) == MQTTASYNC_SUCCESS) disconnected.waitForSuccess();
}

}  // namespace

double rawPahoRoundTrip(const RoundTripSettings& settings) {
    // Declared before the handles so it outlives them and their callbacks.
    RoundTripProgress progress(settings.qos);
    const Handle subscriber = connectedHandle(settings, "bench-raw-sub", progress);
    const Handle publisher = connectedHandle(settings, "bench-raw-pub", progress);

    OneAnswer subscribed;
    MQTTAsync_responseOptions subscribeOptions = MQTTAsync_responseOptions_initializer;
    subscribeOptions.onSuccess = &succeededOnLibraryThread;
    subscribeOptions.onFailure = &failedOnLibraryThread;
    subscribeOptions.context = &subscribed;
    if (MQTTAsync_subscribe(subscriber.get(), settings.topic.c_str(), settings.qos, &subscribeOptions) !=
            MQTTASYNC_SUCCESS ||
        !subscribed.waitForSuccess()) {
        throw RoundTripFailed("raw: subscribe failed");
    }

    // One payload buffer, made before timing and reused for every send.
    std::vector<char> payload(settings.payloadSize, 'r');
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t sent = 0; sent < settings.count; ++sent) {
        if (!progress.waitForRoom(sent, settings.window, settings.stallTimeout)) throw RoundTripFailed("raw: stalled");
        // sendOptions carries no callbacks, so a send can fail only through its return code. A
        // refusal aborts the run at once.
        MQTTAsync_message message = MQTTAsync_message_initializer;
        message.payload = payload.data();
        message.payloadlen = static_cast<int>(payload.size());
        message.qos = settings.qos;
        MQTTAsync_responseOptions sendOptions = MQTTAsync_responseOptions_initializer;
        if (MQTTAsync_sendMessage(publisher.get(), settings.topic.c_str(), &message, &sendOptions) !=
            MQTTASYNC_SUCCESS) {
            throw RoundTripFailed("raw: send refused");
        }
    }
    if (!progress.waitForAll(settings.count, settings.stallTimeout)) throw RoundTripFailed("raw: messages missing");
    // Measured before the disconnects so teardown is not timed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    disconnect(publisher);
    disconnect(subscriber);
    return seconds;
}

}  // namespace tavio::bench
