// How clients and their library handles end: a handle that a client lets go (re-initialised,
// replaced by a new connect, or the client dropped) loses none of the messages already
// accepted, a connect still under way is answered exactly once, and a dropped client is freed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <set>
#include <stdexcept>

#include "tests/integration/mqtt/ClientHarness.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WirePublisher.h"
#include "tests/support/WireSubscriber.h"

using namespace tavio::test;
using namespace std::chrono_literals;

namespace {

// A loopback port whose connections the kernel accepts but nobody answers: a connect to it
// stays under way until its time-out.
class SilentListener {
public:
    SilentListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("silent listener");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// Sends count messages, all answered with success, lets the handle go at once, and expects an
// independent subscriber to get every one of them.
void expectAcceptedMessagesSurvive(int qos, const std::function<void(std::shared_ptr<MqttClient>&,
                                                                      const MosquittoBroker&)>& letGo,
                                   int count = 200) {
    MosquittoBroker broker;
    WireSubscriber wire(broker, {"burst/#"});
    auto client = connectedClient(broker, "burst");
    {
        // The answers carry the client: keep them no longer than the check.
        const auto answers = std::make_shared<AnswerRecorder>();
        for (int i = 0; i < count; ++i) {
            const std::string payload = std::to_string(i);
            client->send(*MqttMessage::initWithMqttMessage("burst/t", payload.data(),
                                                           static_cast<std::int32_t>(payload.size()), qos, false,
                                                           false),
                         {}, answers);
        }
        const auto items = answers->answers.items();
        ASSERT_EQ(items.size(), static_cast<std::size_t>(count));
        for (const Answer& answer : items) ASSERT_TRUE(answer.success) << answer.message;
    }

    letGo(client, broker);

    // Once nothing new is queued, the library sends one in-flight window (10) per second.
    EXPECT_TRUE(wire.waitForCount(count, 45s)) << wire.messages().size() << " of " << count;
    std::set<std::string> distinct;
    for (const WireMessage& message : wire.messages()) distinct.insert(message.text());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(logMentions(broker, "Client burst disconnected"));
}

void reinitialise(std::shared_ptr<MqttClient>& client, const MosquittoBroker& broker) {
    client->initWithHost(MosquittoBroker::host(), broker.port(), "burst-next");
}

TEST(MqttClientLifecycle, Qos1MessagesAcceptedBeforeAReinitialisationAllReachTheBroker) {
    expectAcceptedMessagesSurvive(1, reinitialise);
}

TEST(MqttClientLifecycle, Qos2MessagesAcceptedBeforeAReinitialisationAllReachTheBroker) {
    expectAcceptedMessagesSurvive(2, reinitialise);
}

TEST(MqttClientLifecycle, MessagesAcceptedBeforeTheClientIsDroppedAllReachTheBroker) {
    expectAcceptedMessagesSurvive(1, [](std::shared_ptr<MqttClient>& client, const MosquittoBroker&) { client.reset(); });
}

// A connect answered with success, within the time the old handle needs to deliver its messages.
void expectConnected(MqttClient& client) {
    const auto answers = std::make_shared<AnswerRecorder>();
    ConnectOptions options = plainOptions();
    options.setTimeout(60);  // longer than any drain: a held connect waits within its own timeout
    client.connectWithOptions(options, {}, answers);
    ASSERT_TRUE(answers->answers.waitForCount(1, 60s));
    const Answer answer = answers->answers.items()[0];
    EXPECT_TRUE(answer.success) << answer.code << " " << answer.message;
}

TEST(MqttClientLifecycle, AReconnectUnderTheSameClientIdWaitsUntilTheLetGoHandleHasDeliveredAllItAccepted) {
    for (const int qos : {0, 1, 2}) {
        SCOPED_TRACE(qos);
        expectAcceptedMessagesSurvive(
            qos,
            [](std::shared_ptr<MqttClient>& client, const MosquittoBroker& broker) {
                client->initWithHost(MosquittoBroker::host(), broker.port(), "burst");
                expectConnected(*client);
                // The old connection had ended before the new one took the id.
                EXPECT_TRUE(logMentions(broker, "Client burst disconnected", 0ms));
                EXPECT_FALSE(logMentions(broker, "already connected", 0ms));
                EXPECT_TRUE(client->isConnected());
            },
            50);
    }
}

constexpr const char* kHeldConnectLine = "Waiting for an earlier connection of this client id to deliver its messages";

TEST(MqttClientLifecycle, AConnectUnderAnotherClientIdDoesNotWaitForTheLetGoHandle) {
    expectAcceptedMessagesSurvive(1, [](std::shared_ptr<MqttClient>& client, const MosquittoBroker& broker) {
        const ScopedTrace trace;
        client->initWithHost(MosquittoBroker::host(), broker.port(), "burst-next");
        expectConnected(*client);
        // Held or not is decided as the connect starts, while the old handle is still let go.
        EXPECT_FALSE(trace->has(2, kHeldConnectLine));
    });
}

// The broker is paused as the old handle is let go, so the handle cannot end while it holds
// messages the broker has not acknowledged. A connect under its id with a timeout of one second
// is answered with the timeout's failure once that second has passed; a build that ignores the
// timeout answers only after the broker resumes and the handle has ended.
TEST(MqttClientLifecycle, AConnectHeldBehindTheLetGoHandleIsAnsweredWithinItsOwnTimeout) {
    expectAcceptedMessagesSurvive(1, [](std::shared_ptr<MqttClient>& client, const MosquittoBroker& broker) {
        const ScopedTrace trace;
        broker.pause();
        client->initWithHost(MosquittoBroker::host(), broker.port(), "burst");
        ConnectOptions options = plainOptions();
        options.setTimeout(1);
        const auto answers = std::make_shared<AnswerRecorder>();
        const auto started = std::chrono::steady_clock::now();
        client->connectWithOptions(options, {}, answers);
        EXPECT_TRUE(trace->has(2, kHeldConnectLine));

        const bool answeredInTime = answers->answers.waitForCount(1, 5s);
        const auto answered = std::chrono::steady_clock::now();
        broker.resume();
        ASSERT_TRUE(answeredInTime) << "no answer within 5 s of a 1 s timeout";
        const Answer answer = answers->answers.items().front();
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(answer.code, -1);
        EXPECT_EQ(answer.message,
                  "Connect timed out: an earlier connection of this client id was still delivering its messages");
        EXPECT_GE(answered - started, 1s) << "answered before its timeout had passed";
        EXPECT_FALSE(client->isConnected());
    });
}

TEST(MqttClientLifecycle, AConnectStillUnderWayIsAnsweredOnceWhenItsHandleIsLetGo) {
    SilentListener silent;
    ConnectOptions options = plainOptions();
    options.setTimeout(1);
    const std::string superseded = "Connect superseded: the client was initialised again or connected anew";
    const std::string released = "Connect abandoned: the client was released";
    struct Case {
        const char* name;
        std::function<void(std::shared_ptr<MqttClient>&)> letGo;
        std::string text;
    };
    std::vector<std::shared_ptr<AnswerRecorder>> laterConnects;
    const Case cases[] = {
        {"second connect",
         [&](std::shared_ptr<MqttClient>& client) {
             laterConnects.push_back(std::make_shared<AnswerRecorder>());
             client->connectWithOptions(options, {}, laterConnects.back());
         },
         superseded},
        {"re-initialised",
         [&](std::shared_ptr<MqttClient>& client) { client->initWithHost("127.0.0.1", silent.port(), "other"); },
         superseded},
        {"dropped", [](std::shared_ptr<MqttClient>& client) { client.reset(); }, released},
    };

    std::vector<std::shared_ptr<AnswerRecorder>> firstConnects;
    std::vector<std::weak_ptr<MqttClient>> clients;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = MqttClient::create()->initWithHost("127.0.0.1", silent.port(), "pending");
        clients.push_back(client);
        firstConnects.push_back(std::make_shared<AnswerRecorder>());
        client->connectWithOptions(options, InvocationContext::fromText("first"), firstConnects.back());
        ASSERT_TRUE(firstConnects.back()->answers.items().empty()) << "still under way";

        c.letGo(client);

        const auto items = firstConnects.back()->answers.items();
        ASSERT_EQ(items.size(), 1u) << "answered during the call";
        EXPECT_FALSE(items[0].success);
        EXPECT_EQ(items[0].code, -1);
        EXPECT_EQ(items[0].message, c.text);
        EXPECT_EQ(items[0].context, InvocationContext::fromText("first"));
        EXPECT_EQ(items[0].thread, std::this_thread::get_id());
    }

    // Each client went at the end of its case, answering the connect it still had under way.
    for (const auto& weak : clients) EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
    ASSERT_EQ(laterConnects.size(), 1u);
    ASSERT_EQ(laterConnects[0]->answers.items().size(), 1u);
    EXPECT_EQ(laterConnects[0]->answers.items()[0].message, released);

    // Past the connect time-out, the library has nothing more to say about any of them.
    std::this_thread::sleep_for(1500ms);
    for (const auto& answers : firstConnects) EXPECT_EQ(answers->answers.items().size(), 1u);
    EXPECT_EQ(laterConnects[0]->answers.items().size(), 1u);
}

// Messages keep coming while the client is dropped: those the library takes in after the client
// has gone, until its connection closes, reach nobody.
TEST(MqttClientLifecycle, ADroppedClientIsFreedItsConnectionClosedAndItsLateEventsDropped) {
    MosquittoBroker broker;
    const auto events = std::make_shared<EventRecorder>();
    auto client = connectedClient(broker, "dropped", events);
    subscribeConfirmed(*client, "d/#", 0);
    const std::weak_ptr<MqttClient> weak = client;

    const auto sender = connectedClient(broker, "sender");
    std::atomic<bool> sending{true};
    std::thread flood([&] {
        const auto answers = std::make_shared<AnswerRecorder>();
        for (int i = 0; sending && i < 20'000; ++i) {
            sender->send(*MqttMessage::initWithMqttMessage("d/late", "late", 4, 0, false, false), {}, answers);
            std::this_thread::sleep_for(1ms);
        }
    });
    const bool arriving = waitUntil([&] { return events->events.items().size() >= 10; });

    client.reset();
    const bool freed = waitUntil([&] { return weak.expired(); });
    const auto deliveredBeforeItWent = events->events.items().size();
    const bool closed = logMentions(broker, "Client dropped disconnected");
    std::this_thread::sleep_for(200ms);
    sending = false;
    flood.join();

    EXPECT_TRUE(arriving) << "messages were flowing when the client was dropped";
    EXPECT_TRUE(freed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(events->events.items().size(), deliveredBeforeItWent);
}

}  // namespace
