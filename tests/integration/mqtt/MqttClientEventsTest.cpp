// Connection-wide events against a real broker: arrivals, delivery notices, losses, and that
// each connection's events reach the client that made it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/integration/mqtt/ClientHarness.h"
#include "tests/support/WirePublisher.h"
#include "tests/support/WireSubscriber.h"

using namespace tavio::test;
using namespace std::chrono_literals;

namespace {

TEST(MqttClientEvents, ArrivalsCarryPayloadFlagsAndTheirClient) {
    MosquittoBroker broker;
    // Published before the subscription, so it reaches the client only as a retained message when
    // the subscription is made.
    wirePublish(broker, "in/retained", "kept", 1, true);
    const auto events = std::make_shared<EventRecorder>();
    const auto client = connectedClient(broker, "arrivals", events);
    subscribeConfirmed(*client, "in/#", 1);
    // Waiting for the retained arrival first fixes the order: index 0 retained, 1 empty, 2 bytes.
    ASSERT_TRUE(events->events.waitForCount(1));
    wirePublish(broker, "in/empty", std::string(), 1);
    // Embedded zero bytes check that the payload is taken by length, not as a C string.
    wirePublish(broker, "in/bytes", std::vector<std::uint8_t>{0, 255, 0}, 0);
    ASSERT_TRUE(events->events.waitForCount(3));

    const auto arrived = events->ofKind(Event::Arrived);
    ASSERT_EQ(arrived.size(), 3u);
    EXPECT_EQ(arrived[0].message->destinationName(), "in/retained");
    EXPECT_TRUE(arrived[0].message->isRetained());
    EXPECT_STREQ(arrived[0].message->payloadCString(), "kept");
    EXPECT_EQ(arrived[1].message->payloadLength(), 0);
    EXPECT_FALSE(arrived[1].message->isRetained());
    EXPECT_EQ(arrived[1].message->qos(), 1);
    // A QoS 1 delivery carries a packet identifier, which is never 0, even with an empty payload.
    EXPECT_NE(arrived[1].message->msgId(), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(arrived[2].message->payload().begin(), arrived[2].message->payload().end()),
              (std::vector<std::uint8_t>{0, 255, 0}));
    for (const Event& event : arrived) {
        EXPECT_EQ(event.client, client.get());
        // Events come on a library thread, not on the test thread.
        EXPECT_NE(event.thread, std::this_thread::get_id());
        EXPECT_FALSE(event.message->isDuplicate());
    }
}

// A minimal MQTT 3.1.1 peer that subscribes with a persistent session, takes one QoS 1
// message and vanishes without acknowledging it, so the broker must send it again.
class UnackingPeer {
public:
    // The peer connects to the broker on loopback and blocks until it has read the CONNACK and
    // then the SUBACK.
    UnackingPeer(int port, const std::string& clientId, const std::string& topic) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("peer");
        // CONNECT, with remaining length filled in by exchange, protocol "MQTT" level 4, flags
        // 0x00 and keep-alive 0. The clean-session bit is clear, so the broker keeps the session.
        std::vector<std::uint8_t> connectPacket{0x10, 0, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x00, 0, 0};
        appendText(connectPacket, clientId);
        exchange(connectPacket, 4);
        // SUBSCRIBE (0x82 with its required flag bits) and packet id 1, followed by the topic
        // filter and requested QoS 1; the answer read is the 5-byte SUBACK.
        std::vector<std::uint8_t> subscribePacket{0x82, 0, 0, 1};
        appendText(subscribePacket, topic);
        subscribePacket.push_back(1);
        exchange(subscribePacket, 5);
    }
    ~UnackingPeer() { close(fd_); }

    bool receivesAPublish() {
        pollfd readable{fd_, POLLIN, 0};
        std::uint8_t header = 0;
        // Only the packet type nibble (3 = PUBLISH) is checked. No PUBACK is ever sent, so closing
        // the socket leaves the message unacknowledged.
        return poll(&readable, 1, 5000) == 1 && read(fd_, &header, 1) == 1 && (header & 0xf0) == 0x30;
    }

private:
    static void appendText(std::vector<std::uint8_t>& packet, const std::string& text) {
        // Two-byte big-endian length prefix, for example "dup/t" becomes 0x00 0x05 followed by the
        // five characters.
        packet.push_back(static_cast<std::uint8_t>(text.size() >> 8));
        packet.push_back(static_cast<std::uint8_t>(text.size() & 0xff));
        packet.insert(packet.end(), text.begin(), text.end());
    }
    // Sends a packet (short enough for a one-byte remaining length) and reads the answer.
    void exchange(std::vector<std::uint8_t> packet, std::size_t answerLength) {
        // Remaining length excludes the two header bytes. For "dup-id": 12 fixed bytes plus 2 plus
        // 6 make 20, so 18 is written. Values must stay below 128 to fit one byte.
        packet[1] = static_cast<std::uint8_t>(packet.size() - 2);
        if (write(fd_, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size()))
            throw std::runtime_error("peer write");
        std::vector<std::uint8_t> answer(answerLength);
        std::size_t got = 0;
        // read may return fewer bytes than asked, so it loops until the whole answer is consumed.
        // The contents are not checked.
        while (got < answerLength) {
            const ssize_t n = read(fd_, answer.data() + got, answerLength - got);
            if (n <= 0) throw std::runtime_error("peer read");
            got += static_cast<std::size_t>(n);
        }
    }

    int fd_ = -1;
};

TEST(MqttClientEvents, AQos1MessageSentAgainArrivesMarkedDuplicate) {
    MosquittoBroker broker;
    {
        UnackingPeer peer(broker.port(), "dup-id", "dup/t");
        wirePublish(broker, "dup/t", "again", 1);
        ASSERT_TRUE(peer.receivesAPublish());
    }
    const auto events = std::make_shared<EventRecorder>();
    // Same client id without a clean session, so the broker resumes the session and sends the
    // message again with the DUP flag.
    const auto client = connectedClient(broker, "dup-id", events, plainOptions(false));
    ASSERT_TRUE(events->events.waitForCount(1));
    const auto arrived = events->ofKind(Event::Arrived);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_TRUE(arrived[0].message->isDuplicate());
    EXPECT_EQ(arrived[0].message->qos(), 1);
    EXPECT_STREQ(arrived[0].message->payloadCString(), "again");
}

TEST(MqttClientEvents, AKilledBrokerIsReportedAsLostWithUnknown) {
    MosquittoBroker broker;
    ScopedTrace trace;
    const auto events = std::make_shared<EventRecorder>();
    const auto client = connectedClient(broker, "lost", events);
    // The broker goes away without a DISCONNECT, so the loss reaches the client unasked.
    broker.kill();
    ASSERT_TRUE(events->events.waitForCount(1));
    const auto lost = events->ofKind(Event::Lost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].reason, "Unknown");
    EXPECT_EQ(lost[0].client, client.get());
    EXPECT_NE(lost[0].thread, std::this_thread::get_id());
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(trace->has(0, ">>MessagingClient::connectionLost"));
    EXPECT_TRUE(trace->has(0, "<<MessagingClient::connectionLost"));
}

TEST(MqttClientEvents, TwoConnectedClientsEachGetOnlyTheirOwnEvents) {
    MosquittoBroker broker;
    const auto eventsA = std::make_shared<EventRecorder>();
    const auto eventsB = std::make_shared<EventRecorder>();
    const auto clientA = connectedClient(broker, "client-a", eventsA);
    const auto clientB = connectedClient(broker, "client-b", eventsB);
    subscribeConfirmed(*clientA, "a/#", 1);
    subscribeConfirmed(*clientB, "b/#", 1);

    wirePublish(broker, "a/1", "for a", 1);
    wirePublish(broker, "b/1", "for b", 1);
    // A publish to a topic nobody subscribes to gives A a Delivered event but no arrival, so A
    // waits for 2 events and B for 1.
    clientA->send(*MqttMessage::initWithMqttMessage("elsewhere", "x", 1, 1, false, false), {},
                  std::make_shared<AnswerRecorder>());
    ASSERT_TRUE(eventsA->events.waitForCount(2));
    ASSERT_TRUE(eventsB->events.waitForCount(1));
    // Gives any stray cross-delivered events time to show up before the counts are checked.
    std::this_thread::sleep_for(100ms);

    const auto arrivedA = eventsA->ofKind(Event::Arrived);
    ASSERT_EQ(arrivedA.size(), 1u);
    EXPECT_EQ(arrivedA[0].message->destinationName(), "a/1");
    EXPECT_EQ(arrivedA[0].client, clientA.get());
    EXPECT_EQ(eventsA->ofKind(Event::Delivered).size(), 1u);
    EXPECT_EQ(eventsA->ofKind(Event::Delivered)[0].client, clientA.get());

    const auto arrivedB = eventsB->ofKind(Event::Arrived);
    ASSERT_EQ(arrivedB.size(), 1u);
    EXPECT_EQ(arrivedB[0].message->destinationName(), "b/1");
    EXPECT_EQ(arrivedB[0].client, clientB.get());
    EXPECT_TRUE(eventsB->ofKind(Event::Delivered).empty());
}

TEST(MqttClientEvents, WithoutCallbacksArrivalsAreTakenAndNotDeliveredAgain) {
    MosquittoBroker broker;
    ScopedTrace trace;
    // Persistent session: had the first arrival not been taken, the broker would send it again
    // once callbacks are set.
    const auto client = connectedClient(broker, "silent", nullptr, plainOptions(false));
    subscribeConfirmed(*client, "s/#", 1);
    wirePublish(broker, "s/dropped", "gone", 1);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits for the trace to show msgArrived returned, so the first message is handled before
    // callbacks are attached.
    while (!trace->has(0, "<<MessagingClient::msgArrived") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(trace->has(0, "<<MessagingClient::msgArrived"));

    const auto events = std::make_shared<EventRecorder>();
    client->setCallbacks(events);
    wirePublish(broker, "s/seen", "here", 1);
    ASSERT_TRUE(events->events.waitForCount(1));
    // Leaves time for a repeat of "s/dropped" to arrive, which would make the count 2.
    std::this_thread::sleep_for(100ms);
    const auto arrived = events->ofKind(Event::Arrived);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].message->destinationName(), "s/seen");
}

TEST(MqttClientEvents, AConnectionThatEndsUnaskedSendsItsWillAsTextAndReportsTheLoss) {
    MosquittoBroker broker;
    WireSubscriber wire(broker, {"will/#"});
    ScopedTrace trace;
    ConnectOptions options = plainOptions();
    // The array is 10 bytes including the terminating NUL. Passing sizeof minus 1 sends 9 bytes
    // with a NUL inside, and the test expects the will text to end at that NUL as "gone".
    const char willPayload[] = "gone\0tail";
    options.setWillMessage(MqttMessage::initWithMqttMessage("will/a", willPayload, sizeof willPayload - 1, 1, false, false));
    const auto events = std::make_shared<EventRecorder>();
    const auto client = connectedClient(broker, "with-will", events, options);
    EXPECT_TRUE(trace->has(0, "Will message has been provided"));
    EXPECT_TRUE(trace->has(0, "Payload is gone"));

    // Another connection under the same client id takes the session over.
    const auto usurper = connectedClient(broker, "with-will");
    const auto will = wire.waitForTopic("will/a");
    ASSERT_TRUE(will);
    EXPECT_EQ(will->text(), "gone");
    ASSERT_TRUE(events->events.waitForCount(1));
    EXPECT_EQ(events->ofKind(Event::Lost).size(), 1u);
    EXPECT_EQ(events->ofKind(Event::Lost)[0].client, client.get());
}

}  // namespace
