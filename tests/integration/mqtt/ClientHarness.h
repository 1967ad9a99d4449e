#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mqtt/MqttClient.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/unit/mqtt/Recorders.h"

namespace tavio::test {

inline ConnectOptions plainOptions(bool cleanSession = true) {
    ConnectOptions options;
    options.setTimeout(5);
    options.setCleanSession(cleanSession);
    return options;
}

// A client of the broker, connected (the test fails otherwise), with the given event receiver.
inline std::shared_ptr<MqttClient> connectedClient(const MosquittoBroker& broker, const std::string& clientId,
                                                   std::shared_ptr<MqttCallbacks> callbacks = nullptr,
                                                   const ConnectOptions& options = plainOptions()) {
    auto client = MqttClient::create()->initWithHost(MosquittoBroker::host(), broker.port(), clientId);
    client->setCallbacks(std::move(callbacks));
    const auto answers = std::make_shared<AnswerRecorder>();
    client->connectWithOptions(options, {}, answers);
    const Answer answer = answers->waitForAnswer();
    EXPECT_TRUE(answer.success) << clientId << ": " << answer.code << " " << answer.message;
    return client;
}

// Subscribes and waits for the broker's confirmation.
inline void subscribeConfirmed(MqttClient& client, const std::string& topic, int qos) {
    const auto answers = std::make_shared<AnswerRecorder>();
    client.subscribe(topic, qos, {}, answers);
    const Answer answer = answers->waitForAnswer();
    EXPECT_TRUE(answer.success) << topic << ": " << answer.code << " " << answer.message;
}

}  // namespace tavio::test
