// TLS connects against a broker whose certificates the test made.
#include <gtest/gtest.h>

#include "tests/integration/mqtt/ClientHarness.h"
#include "tests/integration/mqtt/TestCertificates.h"

using namespace tavio::test;

namespace {

// Every call makes a new client named tls-client and connects with the given SSL options. It
// returns the connect answer and disconnects first if the connect succeeded.
Answer connectOverTls(const MosquittoBroker& broker, const std::shared_ptr<SSLOptions>& ssl) {
    const auto client = MqttClient::create()->initWithHost(MosquittoBroker::host(), broker.port(), "tls-client");
    ConnectOptions options = plainOptions();
    // A TLS handshake on a loaded CI machine can take a while; refusals come at once anyway.
    options.setTimeout(20);
    options.setSslProperties(ssl);
    const auto answers = std::make_shared<AnswerRecorder>();
    client->connectWithOptions(options, {}, answers);
    // The 30-second wait outlasts the 20-second connect time-out, so a stalled handshake is still
    // answered, as a failure, before the wait ends.
    Answer answer = answers->waitForAnswer(std::chrono::seconds(30));
    if (answer.success) {
        EXPECT_TRUE(client->isConnected());
        client->disconnectWithOptions(DisconnectOptions(), {});
    }
    return answer;
}

std::shared_ptr<SSLOptions> trusting(const std::filesystem::path& caFile) {
    auto ssl = std::make_shared<SSLOptions>();
    ssl->setTrustStore(caFile.string());
    return ssl;
}

// stranger never signs a certificate: its CA file only serves as a wrong trust store. Both brokers
// are signed by authority and differ only in the name their certificate carries.
TEST(MqttClientTls, BrokerIsAcceptedOnlyWithTheRightAuthorityAndName) {
    const TestCertificates authority;
    const TestCertificates stranger;
    const auto rightName = authority.issueServer("right", "IP:127.0.0.1");
    const auto wrongName = authority.issueServer("wrong", "DNS:other.example");
    MosquittoBroker rightBroker(MosquittoBroker::Tls{authority.caFile(), rightName.certFile, rightName.keyFile});
    MosquittoBroker wrongNameBroker(MosquittoBroker::Tls{authority.caFile(), wrongName.certFile, wrongName.keyFile});

    EXPECT_TRUE(connectOverTls(rightBroker, trusting(authority.caFile())).success);
    EXPECT_FALSE(connectOverTls(rightBroker, trusting(stranger.caFile())).success);
    EXPECT_FALSE(connectOverTls(wrongNameBroker, trusting(authority.caFile())).success);

    // A caller that turns the check off explicitly still connects.
    auto unchecked = trusting(stranger.caFile());
    unchecked->setEnableServerCertAuth(false);
    EXPECT_TRUE(connectOverTls(wrongNameBroker, unchecked).success);
}

}  // namespace
