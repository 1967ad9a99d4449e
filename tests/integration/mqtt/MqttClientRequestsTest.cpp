// Requests against a real broker: each answer, its context and the thread it arrives on.
#include <gtest/gtest.h>

#include "tests/integration/mqtt/ClientHarness.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WirePublisher.h"
#include "tests/support/WireSubscriber.h"

using namespace tavio::test;
using namespace std::chrono_literals;

namespace {

// One client goes through connect, subscribe, send, unsubscribe and disconnect, and each answer's
// success, context and thread are checked. Connect, subscribe and disconnect are answered later on
// a thread other than the caller's. Send is answered during the call on the caller's thread, and
// its context is the client itself rather than the one passed in.
TEST(MqttClientRequests, EachRequestIsAnsweredWithItsContextOnItsThread) {
    MosquittoBroker broker;
    // The wire subscriber watches every topic under req/ from its own connection, so the bytes the
    // client publishes can be checked as the broker relays them.
    WireSubscriber wire(broker, {"req/#"});
    const auto events = std::make_shared<EventRecorder>();
    const auto client = MqttClient::create()->initWithHost(MosquittoBroker::host(), broker.port(), "req-client");
    client->setCallbacks(events);
    // Each answer records the thread it arrived on. Comparing that with this id tells an answer
    // given during the call from one delivered later by another thread.
    const auto caller = std::this_thread::get_id();

    const auto connected = std::make_shared<AnswerRecorder>();
    const auto connectContext = InvocationContext::fromJson({{"handle", 1}});
    client->connectWithOptions(plainOptions(), connectContext, connected);
    Answer answer = connected->waitForAnswer();
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.context, connectContext);
    EXPECT_NE(answer.thread, caller);
    EXPECT_TRUE(client->isConnected());
    // plainOptions() with no argument asks for a clean session, and the connected client reports
    // that value.
    EXPECT_TRUE(client->cleanSession());

    const auto subscribed = std::make_shared<AnswerRecorder>();
    client->subscribe("req/in", 1, InvocationContext::fromText("req/in"), subscribed);
    answer = subscribed->waitForAnswer();
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.context, InvocationContext::fromText("req/in"));
    EXPECT_NE(answer.thread, caller);

    const auto sent = std::make_shared<AnswerRecorder>();
    // The payload is 5 bytes: 0x00, 0x01 and the three UTF-8 bytes of 中 (0xe4 0xb8 0xad). Passing
    // the length 5 keeps the leading zero byte, which a zero-terminated length would cut to
    // nothing. The message is QoS 1, not retained and not a duplicate.
    const auto message = MqttMessage::initWithMqttMessage("req/out", "\x00\x01中", 5, 1, false, false);
    client->send(*message, InvocationContext::fromText("ignored"), sent);
    // The send answer is read without waiting, so it must already be recorded when send returns.
    ASSERT_EQ(sent->answers.items().size(), 1u) << "answered during the call";
    answer = sent->answers.items().front();
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.context.object<MqttClient>(), client);
    EXPECT_EQ(answer.thread, caller);
    const auto onWire = wire.waitForTopic("req/out");
    ASSERT_TRUE(onWire);
    EXPECT_EQ(onWire->payload, (std::vector<std::uint8_t>{0x00, 0x01, 0xe4, 0xb8, 0xad}));
    EXPECT_EQ(onWire->qos, 1);
    // The QoS 1 publish also raises a Delivered event on the client's callbacks once its flow
    // completes. The wait is for that first event.
    ASSERT_TRUE(events->events.waitForCount(1));
    EXPECT_EQ(events->ofKind(Event::Delivered).size(), 1u);

    const auto unsubscribed = std::make_shared<AnswerRecorder>();
    // An empty context given to the request comes back as a none context.
    client->unsubscribe("req/in", {}, unsubscribed);
    answer = unsubscribed->waitForAnswer();
    EXPECT_TRUE(answer.success);
    EXPECT_TRUE(answer.context.isNone());

    const auto disconnected = std::make_shared<AnswerRecorder>();
    client->disconnectWithOptions(DisconnectOptions(), InvocationContext::fromText("bye"), disconnected);
    answer = disconnected->waitForAnswer();
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.context, InvocationContext::fromText("bye"));
    EXPECT_NE(answer.thread, caller);
    EXPECT_FALSE(client->isConnected());

    // The pause gives a stray Lost event or a second connect answer time to show up before their
    // absence is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(events->ofKind(Event::Lost).empty()) << "a requested disconnect is no loss";
    EXPECT_EQ(connected->answers.items().size(), 1u);
}

// A connect on a client that is already connected is answered during the call. It succeeds when
// both clean-session values agree and fails with code -1 otherwise. In every case the client keeps
// its first connection and its first clean-session value.
TEST(MqttClientRequests, ConnectOnAConnectedClientAnswersAtOnceByCleanSession) {
    MosquittoBroker broker;
    struct Case {
        bool firstClean, secondClean, success;
    };
    // The cases are all four pairs of first and second clean-session values. For example, {true,
    // false, false} connects clean, then asks for a persistent session and expects a refusal.
    const Case cases[] = {{true, true, true}, {false, false, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.firstClean) + " then " + std::to_string(c.secondClean));
        ScopedTrace trace;
        // &c - cases is the case's index, 0 to 3, so the clients are again-0 to again-3 and never
        // share an id on the one broker.
        const auto client = connectedClient(broker, "again-" + std::to_string(&c - cases), nullptr, plainOptions(c.firstClean));
        const auto answers = std::make_shared<AnswerRecorder>();
        client->connectWithOptions(plainOptions(c.secondClean), InvocationContext::fromText("second"), answers);

        const auto items = answers->answers.items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].thread, std::this_thread::get_id());
        EXPECT_EQ(items[0].context, InvocationContext::fromText("second"));
        EXPECT_EQ(items[0].success, c.success);
        if (!c.success) {
            EXPECT_EQ(items[0].code, -1);
            EXPECT_EQ(items[0].message, "Incompatible clean session values");
            EXPECT_TRUE(trace->has(4, "Incompatible clean session values"));
        }
        // The already-connected note is traced for matching and mismatching values alike.
        EXPECT_TRUE(trace->has(3, "Client is already connected"));
        EXPECT_TRUE(client->isConnected());
        EXPECT_EQ(client->cleanSession(), c.firstClean);
        // Each case disconnects its client before the next case connects another one.
        client->disconnectWithOptions(DisconnectOptions(), {});
    }
}

TEST(MqttClientRequests, SendRefusedDuringTheCallLeavesTheConnectionUp) {
    MosquittoBroker broker;
    WireSubscriber wire(broker, {"after/#"});
    const auto events = std::make_shared<EventRecorder>();
    const auto client = connectedClient(broker, "refused", events);
    const auto onTopic = [](const std::string& topic) {
        return MqttMessage::initWithMqttMessage(topic, "x", 1, 1, false, false);
    };
    // Several cases share this refusal text: a message with no destinationName, an empty topic,
    // and each wildcard form.
    const std::string noTopic = "Error sending topic or message, rc " + std::to_string(MQTTASYNC_NULL_PARAMETER);
    struct Case {
        const char* name;
        std::shared_ptr<MqttMessage> message;
        std::string text;
    };
    // The broker closes the connection on a publish to an empty or wildcard topic.
    const Case cases[] = {
        {"qos 3", MqttMessage::initWithMqttMessage("t", "x", 1, 3, false, false),
         "Error sending topic or message, rc " + std::to_string(MQTTASYNC_BAD_QOS)},
        {"no topic", MqttMessage::initWithDictionary({{"payload", {1}}}), noTopic},
        {"empty topic", onTopic(""), noTopic},
        {"single-level wildcard", onTopic("a/+/b"), noTopic},
        {"lone plus", onTopic("+"), noTopic},
        {"multi-level wildcard", onTopic("a/#"), noTopic},
        {"hash inside a level", onTopic("a#b"), noTopic},
    };
    // Each refused send must be answered during the call, and the connection must stay up for the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTrace trace;
        const auto answers = std::make_shared<AnswerRecorder>();
        client->send(*c.message, {}, answers);
        const auto items = answers->answers.items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FALSE(items[0].success);
        EXPECT_EQ(items[0].code, -1);
        EXPECT_EQ(items[0].message, c.text);
        // A refused send also carries the client as its context, like the successful send in the
        // first test.
        EXPECT_EQ(items[0].context.object<MqttClient>(), client);
        EXPECT_TRUE(trace->has(4, c.text));
    }

    // Still the same connection: a later send goes out and no loss was reported.
    const auto answers = std::make_shared<AnswerRecorder>();
    client->send(*onTopic("after/refusals"), {}, answers);
    EXPECT_TRUE(answers->waitForAnswer().success);
    EXPECT_TRUE(wire.waitForTopic("after/refusals"));
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(events->ofKind(Event::Lost).empty());
}

// Joins count copies of unit, and a count of 0 gives an empty string. For example,
// repeated("\xc3\xa9", 32768) is 65,536 bytes.
std::string repeated(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

struct TopicCase {
    const char* name;
    std::string topic;
};

// A topic travels as a two-byte length and its UTF-8 bytes, and the library reads it up to its
// first zero byte: these would go out as another topic or a malformed packet.
const std::vector<TopicCase>& uncarriedTopics() {
    // The list is built once on first use and shared by the send test and the filter test.
    // "victim/topic" is 12 bytes, so each length-wrap case is 65,548 bytes, and 65,548 mod 65,536
    // is exactly 12. The explicit lengths 18 and 11 keep the zero byte inside the std::string.
    static const std::vector<TopicCase> topics{
        {"65,536 bytes", std::string(65536, 'A')},
        {"length wraps onto victim/topic", "victim/topic" + std::string(65536, 'A')},
        {"length wraps, victim/topic in the payload", std::string(65536, 'A') + "victim/topic"},
        {"32,768 two-byte characters", repeated("\xc3\xa9", 32768)},
        {"a zero byte", std::string("real/topic\0ignored", 18)},
        {"a zero byte first", std::string("\0real/topic", 11)},
    };
    return topics;
}

// Every uncarried topic is refused during the call with the bad-UTF-8 return code and the client
// as context. Afterwards, nothing but a later valid send reaches the broker.
TEST(MqttClientRequests, SendOnATopicTheWireCannotCarryIsRefusedAndNothingGoesOut) {
    MosquittoBroker broker;
    // Subscribing to # catches whatever a refused topic might have turned into on the wire.
    WireSubscriber wire(broker, {"#"});
    const auto events = std::make_shared<EventRecorder>();
    const auto client = connectedClient(broker, "uncarried-send", events);
    const std::string refused = "Error sending topic or message, rc " + std::to_string(MQTTASYNC_BAD_UTF8_STRING);
    for (const TopicCase& c : uncarriedTopics()) {
        SCOPED_TRACE(c.name);
        ScopedTrace trace;
        const auto answers = std::make_shared<AnswerRecorder>();
        client->send(*MqttMessage::initWithMqttMessage(c.topic, "payload", 7, 1, false, false), {}, answers);
        const auto items = answers->answers.items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FALSE(items[0].success);
        EXPECT_EQ(items[0].code, -1);
        EXPECT_EQ(items[0].message, refused);
        EXPECT_EQ(items[0].context.object<MqttClient>(), client);
        EXPECT_TRUE(trace->has(4, refused));
    }

    // Messages of one connection arrive in order: once this one is in, nothing came before it.
    const auto answers = std::make_shared<AnswerRecorder>();
    client->send(*MqttMessage::initWithMqttMessage("after/refusals", "x", 1, 1, false, false), {}, answers);
    EXPECT_TRUE(answers->waitForAnswer().success);
    ASSERT_TRUE(wire.waitForTopic("after/refusals"));
    const auto seen = wire.messages();
    ASSERT_EQ(seen.size(), 1u) << seen.front().topic.substr(0, 40);
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(events->ofKind(Event::Lost).empty());
}

TEST(MqttClientRequests, SubscribeAndUnsubscribeOfAFilterTheWireCannotCarryAreRefusedDuringTheCall) {
    MosquittoBroker broker;
    const auto events = std::make_shared<EventRecorder>();
    const auto client = connectedClient(broker, "uncarried-filter", events);
    const std::string rc = ", rc " + std::to_string(MQTTASYNC_BAD_UTF8_STRING);
    using Request = std::function<void(const std::string&, const InvocationContext&,
                                       const std::shared_ptr<InvocationComplete>&)>;
    // Each entry pairs the expected refusal text with a lambda that makes the request. One loop
    // then runs all six topic cases through both subscribe and unsubscribe, twelve refusals in
    // all.
    const std::pair<std::string, Request> requests[] = {
        {"Error subscribing to topic filter" + rc,
         [&](const auto& filter, const auto& context, const auto& answers) {
             client->subscribe(filter, 1, context, answers);
         }},
        {"Error unsubscribing from topic filter" + rc,
         [&](const auto& filter, const auto& context, const auto& answers) {
             client->unsubscribe(filter, context, answers);
         }},
    };
    for (const auto& [refused, request] : requests) {
        for (const TopicCase& c : uncarriedTopics()) {
            SCOPED_TRACE(refused + ": " + c.name);
            ScopedTrace trace;
            const auto answers = std::make_shared<AnswerRecorder>();
            request(c.topic, InvocationContext::fromText(c.name), answers);
            const auto items = answers->answers.items();
            ASSERT_EQ(items.size(), 1u);
            EXPECT_FALSE(items[0].success);
            EXPECT_EQ(items[0].code, -1);
            EXPECT_EQ(items[0].message, refused);
            // Unlike send, a refused subscribe or unsubscribe hands back the caller's own context.
            EXPECT_EQ(items[0].context, InvocationContext::fromText(c.name));
            EXPECT_EQ(items[0].thread, std::this_thread::get_id());
            EXPECT_TRUE(trace->has(4, refused));
        }
    }

    // The same connection still subscribes and receives.
    subscribeConfirmed(*client, "after/#", 1);
    // The publish comes from a separate connection, so an arrival proves the client's subscription
    // still works.
    wirePublish(broker, "after/refusals", std::string("x"), 1);
    // The first event must be this arrival, as the checks below confirm.
    ASSERT_TRUE(events->events.waitForCount(1));
    const auto arrived = events->ofKind(Event::Arrived);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].message->destinationName(), "after/refusals");
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(events->ofKind(Event::Lost).empty());
}

// The longest topics the wire carries, counted in UTF-8 bytes: subscribed, sent and received whole.
TEST(MqttClientRequests, TopicsOfExactly65535BytesAreSubscribedSentAndDelivered) {
    MosquittoBroker broker;
    const auto events = std::make_shared<EventRecorder>();
    const auto client = connectedClient(broker, "longest-topic", events);
    // Each topic is 65,535 bytes: 65,535 × 1, 32,767 × 2 + 1, and 21,845 × 3.
    const TopicCase cases[] = {
        {"65,535 one-byte characters", std::string(65535, 'A')},
        {"32,767 two-byte characters and one byte", repeated("\xc3\xa9", 32767) + "A"},
        {"21,845 three-byte characters", repeated("\xe4\xb8\xad", 21845)},
    };
    // arrivals counts the Arrived events seen so far, so each case waits for exactly one more than
    // the previous case.
    std::size_t arrivals = 0;
    for (const TopicCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.topic.size(), 65535u);
        subscribeConfirmed(*client, c.topic, 1);
        const auto sent = std::make_shared<AnswerRecorder>();
        client->send(*MqttMessage::initWithMqttMessage(c.topic, "whole", 5, 1, false, false), {}, sent);
        EXPECT_TRUE(sent->waitForAnswer().success);
        ASSERT_TRUE(waitUntil([&] { return events->ofKind(Event::Arrived).size() > arrivals; }));
        const auto arrived = events->ofKind(Event::Arrived);
        ASSERT_EQ(arrived.size(), ++arrivals);
        EXPECT_EQ(arrived.back().message->destinationName(), c.topic);
        EXPECT_STREQ(arrived.back().message->payloadCString(), "whole");
        const auto unsubscribed = std::make_shared<AnswerRecorder>();
        // Unsubscribing is checked with the 65,535-byte filter as well.
        client->unsubscribe(c.topic, {}, unsubscribed);
        EXPECT_TRUE(unsubscribed->waitForAnswer().success);
    }
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(events->ofKind(Event::Lost).empty());
}

// A subscribe with QoS 3 gets no answer at all. A disconnect given no listener completes with
// nothing recorded either.
TEST(MqttClientRequests, SubscribeRefusedByTheLibraryAndDisconnectWithoutCompletionAnswerNothing) {
    MosquittoBroker broker;
    const auto client = connectedClient(broker, "quiet");
    const auto answers = std::make_shared<AnswerRecorder>();
    client->subscribe("t", 3, {}, answers);
    client->disconnectWithOptions(DisconnectOptions(), InvocationContext::fromText("x"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (client->isConnected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(answers->answers.items().empty());
}

TEST(MqttClientRequests, ConnectTracesItsStepsAndTriesTheUriListInTurn) {
    MosquittoBroker broker;
    ScopedTrace trace;
    // The first URI points at a port with no listener, so the connect has to move on to the
    // broker's port in the second entry.
    const int deadPort = freeLoopbackPort();
    const auto client = MqttClient::create()->initWithHosts({"127.0.0.1", "127.0.0.1"}, {deadPort, broker.port()},
                                                            "listed");
    const auto answers = std::make_shared<AnswerRecorder>();
    client->connectWithOptions(plainOptions(), {}, answers);
    EXPECT_TRUE(answers->waitForAnswer().success);

    const auto texts = trace->texts();
    const std::vector<std::string> expectedStart{
        ">>MqttClient::initWithHosts",
        "<<MqttClient::initWithHosts",
        ">>MessagingClient::connectWithOptions",
        "first serverURI is tcp://127.0.0.1:" + std::to_string(deadPort),
        "C Client created",
        "Calling C client to make connection",
        "C client connect invoked successfully",
        "<<MessagingClient::connectWithOptions"};
    ASSERT_GE(texts.size(), expectedStart.size());
    // The trace must start with exactly these eight lines, in this order. The success callback is
    // checked separately because it is traced later.
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + expectedStart.size()), expectedStart);
    EXPECT_TRUE(trace->has(0, ">>MqttClient::onSuccess"));
}

// With no broker at all, the connect call itself returns normally. The failure arrives later on
// another thread and carries the given context.
TEST(MqttClientRequests, ConnectToNothingFailsLaterOnALibraryThread) {
    const auto client = MqttClient::create()->initWithHost("127.0.0.1", freeLoopbackPort(), "nobody");
    const auto answers = std::make_shared<AnswerRecorder>();
    client->connectWithOptions(plainOptions(), InvocationContext::fromText("c"), answers);
    const Answer answer = answers->waitForAnswer();
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.context, InvocationContext::fromText("c"));
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    EXPECT_FALSE(client->isConnected());
    // The pause makes sure the failure is answered once and only once.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(answers->answers.items().size(), 1u);
}

// Re-initialising a connected client closes its old handle at the broker. Reconnecting after a
// disconnect replaces the handle. Through both changes the client keeps receiving on its newest
// connection.
TEST(MqttClientRequests, HandlesThatAClientLeavesAreDisconnectedAndItsNewOneKeepsWorking) {
    MosquittoBroker broker;
    const auto events = std::make_shared<EventRecorder>();
    const auto client = connectedClient(broker, "first-id", events);

    // A second initialisation forgets the connected handle: it must be closed, not leaked.
    client->initWithHost(MosquittoBroker::host(), broker.port(), "second-id");
    EXPECT_FALSE(client->isConnected());
    // logMentions waits up to 5 s for the broker to log that the first id disconnected.
    EXPECT_TRUE(logMentions(broker, "Client first-id disconnected", 5s));

    auto answers = std::make_shared<AnswerRecorder>();
    client->connectWithOptions(plainOptions(), {}, answers);
    ASSERT_TRUE(answers->waitForAnswer().success);

    // A connect on a client that is not connected replaces the handle; the old one is released.
    client->disconnectWithOptions(DisconnectOptions(), {});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (client->isConnected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    answers = std::make_shared<AnswerRecorder>();
    client->connectWithOptions(plainOptions(), {}, answers);
    ASSERT_TRUE(answers->waitForAnswer().success);
    subscribeConfirmed(*client, "kept/#", 0);

    wirePublish(broker, "kept/1", "still here");
    // The only event expected on this client is the arrival of kept/1.
    ASSERT_TRUE(events->events.waitForCount(1));
    const auto arrived = events->ofKind(Event::Arrived);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_STREQ(arrived[0].message->payloadCString(), "still here");
    EXPECT_TRUE(events->ofKind(Event::Lost).empty());
}

}  // namespace
