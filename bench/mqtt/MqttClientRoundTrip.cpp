/*
 * Times a publish-and-receive run through the project's MqttClient layer. Two clients connect with
 * one shared CountingCallbacks, so arrivals on the subscriber and delivery reports on the
 * publisher feed a single RoundTripProgress. Once the subscription is confirmed, the publisher
 * sends the same message count times. Before each send it waits until fewer than window messages
 * are incomplete. It then waits until every message is complete and returns the elapsed seconds.
 * Connect, subscribe and disconnect answers are awaited through AnswerSignal, while send failures
 * are only counted in SendAnswers.
 */
#include "bench/mqtt/MqttClientRoundTrip.h"

#include <chrono>
#include <memory>
#include <vector>

#include "bench/mqtt/RoundTripProgress.h"
#include "mqtt/MqttClient.h"

namespace tavio::bench {

namespace {

// Events of the connection; run on the library's threads.
class CountingCallbacks : public MqttCallbacks {
public:
    // Holding progress by shared_ptr keeps the counts alive for as long as the callbacks object
    // is.
    explicit CountingCallbacks(std::shared_ptr<RoundTripProgress> progress) : progress_(std::move(progress)) {}
    void onMessageArrived(const std::shared_ptr<MqttClient>&, const std::shared_ptr<MqttMessage>&) override {
        progress_->messageArrived();
    }
    // Delivery reports only matter at QoS 1 and 2; at QoS 0 RoundTripProgress completes a message
    // on arrival alone.
    void onMessageDelivered(const std::shared_ptr<MqttClient>&, std::int32_t) override { progress_->messageDelivered(); }

private:
    std::shared_ptr<RoundTripProgress> progress_;
};

// The answer to one request (connect, subscribe, disconnect); a later one runs on a library thread.
class AnswerSignal : public InvocationComplete {
public:
    void onSuccess(const InvocationContext&) override { answer.answer(true); }
    void onFailure(const InvocationContext&, std::int32_t, const std::string&) override { answer.answer(false); }
    OneAnswer answer;
};

// The answers to sends, given during each call.
class SendAnswers : public InvocationComplete {
public:
    // Not locked: per the class comment these answers come during the send call, on the publishing
    // thread, and failures is read on that same thread after the loop.
    void onFailure(const InvocationContext&, std::int32_t, const std::string&) override { ++failures; }
    int failures = 0;
};


// A connected client whose events go to callbacks.
std::shared_ptr<MqttClient> connectedClient(const RoundTripSettings& settings, const std::string& clientId,
                                            const std::shared_ptr<MqttCallbacks>& callbacks) {
    const auto client = MqttClient::create()->initWithHost(settings.host, settings.port, clientId);
    client->setCallbacks(callbacks);
    ConnectOptions options;
    options.setCleanSession(true);
    options.setKeepAliveInterval(60);
    options.setTimeout(10);
    const auto connected = std::make_shared<AnswerSignal>();
    // The call returns before the connection exists. waitForSuccess blocks until the library
    // answers, or gives up after its 10 s default, and either failure aborts the run.
    client->connectWithOptions(options, {}, connected);
    if (!connected->answer.waitForSuccess()) throw RoundTripFailed("MqttClient: connect failed");
    return client;
}

void disconnect(MqttClient& client) {
    const auto disconnected = std::make_shared<AnswerSignal>();
    client.disconnectWithOptions(DisconnectOptions(), {}, disconnected);
    // A failed or missing disconnect answer is ignored; the time has already been measured.
    disconnected->answer.waitForSuccess();
}

}  // namespace

double mqttClientRoundTrip(const RoundTripSettings& settings) {
    const auto progress = std::make_shared<RoundTripProgress>(settings.qos);
    const auto callbacks = std::make_shared<CountingCallbacks>(progress);
    // Both clients get the same callbacks, so the subscriber's arrivals and the publisher's
    // deliveries are counted together.
    const auto subscriber = connectedClient(settings, "bench-layer-sub", callbacks);
    const auto publisher = connectedClient(settings, "bench-layer-pub", callbacks);

    const auto subscribed = std::make_shared<AnswerSignal>();
    subscriber->subscribe(settings.topic, settings.qos, {}, subscribed);
    // The subscription must be confirmed before the first publish; otherwise early messages would
    // reach no subscriber and waitForAll would run out.
    if (!subscribed->answer.waitForSuccess()) throw RoundTripFailed("MqttClient: subscribe failed");

    // One message, sent again and again, as a caller may: the layer copies it into each publish.
    const std::vector<char> payload(settings.payloadSize, 'm');
    // Built once, before the timer starts, so constructing the message is not measured. With the
    // defaults the payload is 64 bytes of 'm'.
    const auto message = MqttMessage::initWithMqttMessage(settings.topic, payload.data(),
                                                          static_cast<std::int32_t>(payload.size()), settings.qos,
                                                          false, false);
    const auto sendAnswers = std::make_shared<SendAnswers>();
    // The clock starts after connecting and subscribing, so only the transfer is timed.
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t sent = 0; sent < settings.count; ++sent) {
        // With window 10, send number 10 (the eleventh) waits until at least one of the first ten
        // is complete. No progress for stallTimeout, 60 s by default, aborts the run.
        if (!progress->waitForRoom(sent, settings.window, settings.stallTimeout)) {
            throw RoundTripFailed("MqttClient: stalled");
        }
        publisher->send(*message, {}, sendAnswers);
    }
    if (sendAnswers->failures > 0) throw RoundTripFailed("MqttClient: send refused");
    if (!progress->waitForAll(settings.count, settings.stallTimeout)) {
        throw RoundTripFailed("MqttClient: messages missing");
    }
    // Taken before the disconnects so teardown is not timed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    disconnect(*publisher);
    disconnect(*subscriber);
    return seconds;
}

}  // namespace tavio::bench
