// The shared broker fixture: the suite's other integration tests rely on it.
#include <gtest/gtest.h>

#include "tests/support/MosquittoBroker.h"
#include "tests/support/WirePublisher.h"
#include "tests/support/WireSubscriber.h"

using namespace tavio::test;

// The subscriber is set up before any publish, so all three messages reach it as live deliveries;
// the checks read them by index in publish order: a binary payload at QoS 1, an empty one at QoS 0
// and a retained text one at QoS 2.
TEST(BrokerFixture, DeliversExactBytesIncludingEmptyAndRetained) {
    MosquittoBroker broker;
    WireSubscriber subscriber(broker, {"a/#"});

    const std::vector<std::uint8_t> binary{0x00, 0xff, 0x0a, 0x09, 0x41};
    wirePublish(broker, "a/binary", binary, 1);
    wirePublish(broker, "a/empty", std::string(), 0);
    wirePublish(broker, "a/text", std::string("h\xc3\xa9llo"), 2, true);

    ASSERT_TRUE(subscriber.waitForCount(3));
    const auto messages = subscriber.messages();
    EXPECT_EQ(messages[0].topic, "a/binary");
    EXPECT_EQ(messages[0].payload, binary);
    EXPECT_EQ(messages[0].qos, 1);
    EXPECT_TRUE(messages[1].payload.empty());
    EXPECT_EQ(messages[2].text(), "h\xc3\xa9llo");
    EXPECT_EQ(messages[2].qos, 2);
}

// kill() keeps port_, and restart() starts the broker again on it; the subscriber and publish made
// afterwards show the restarted broker serves clients at the old address.
TEST(BrokerFixture, KillAndRestartOnTheSamePort) {
    MosquittoBroker broker;
    const int port = broker.port();
    broker.kill();
    EXPECT_FALSE(broker.isRunning());
    broker.restart();
    EXPECT_TRUE(broker.isRunning());
    EXPECT_EQ(broker.port(), port);
    WireSubscriber subscriber(broker, {"x"});
    wirePublish(broker, "x", std::string("again"));
    EXPECT_TRUE(subscriber.waitForTopic("x").has_value());
}
