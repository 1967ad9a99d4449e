/*
 * Helpers for MQTT integration tests that turn the client's asynchronous connect and subscribe
 * into blocking calls by waiting on an AnswerRecorder. They also poll a broker's log file for a
 * text. Failures are reported with EXPECT, so the caller carries on and still gets the client.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "mqtt/MqttClient.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/unit/mqtt/Recorders.h"

namespace tavio::test {

inline ConnectOptions plainOptions(bool cleanSession = true) {
    ConnectOptions options;
    options.setTimeout(5);
    // With `false`, the broker keeps the session of this client id across connects, so
    // unacknowledged messages are sent again.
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
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
    // void.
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

// True once the broker's log holds the text (for example "Client <id> disconnected").
inline bool logMentions(const MosquittoBroker& broker, const std::string& text,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // do-while, so a timeout of 0 ms still checks the log once.
    do {
        // The file is reopened and read in full on each pass, so lines the broker appended since
        // the last pass are seen.
        std::ifstream log(broker.logFile());
        std::stringstream content;
        content << log.rdbuf();
        if (content.str().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace tavio::test
