// The reference: a plain Paho MQTTAsync program with the push service's settings (MQTT 3.1,
// maxInflight 10, clean session, no keep-alive) that subscribes the user's topic with QoS 2
// and answers each message carrying "messageId" with the same receipt on "TAVIO/CONFIRM".
// Prints "ready" once subscribed. Usage: push_raw_echo <broker port> <user name> <client id>
#include <MQTTAsync.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Shared by every callback; main creates it before connecting, so no callback ever sees it unset.
MQTTAsync client;
std::string receiptHead;  // {"clientId":"..","tokenId":"","userName":"..","messageId":

// Runs on a library thread for each arriving message. It finds the first "messageId": by length,
// since the payload has no terminating zero, and copies the value after it up to the next ',' or
// '}' or the payload's end. For {"messageId":42,"a":1} the receipt is receiptHead followed by 42}.
// Payloads without the key get no answer.
int onMessage(void*, char* topic, int, MQTTAsync_message* message) {
    static constexpr char kKey[] = "\"messageId\":";
    const auto* payload = static_cast<const char*>(message->payload);
    const auto length = static_cast<std::size_t>(message->payloadlen);
    // sizeof kKey - 1 leaves out the array's terminating zero, so only the 12 key characters are
    // matched.
    if (const auto* key = static_cast<const char*>(memmem(payload, length, kKey, sizeof kKey - 1))) {
        const char* value = key + sizeof kKey - 1;
        const char* end = value;
        while (end < payload + length && *end != ',' && *end != '}') ++end;
        std::string receipt = receiptHead;
        receipt.append(value, end).push_back('}');
        MQTTAsync_message out = MQTTAsync_message_initializer;
        out.payload = receipt.data();
        out.payloadlen = static_cast<int>(receipt.size());
        MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
        MQTTAsync_sendMessage(client, "TAVIO/CONFIRM", &out, &response);
    }
    // Returning 1 tells the library the message was taken, so this callback must free the message
    // and the topic itself.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

void onSubscribed(void*, MQTTAsync_successData*) {
    // Flushed at once: the line is the signal the benchmark waits for, and a piped stdout would
    // otherwise hold it in its buffer.
    std::printf("ready\n");
    std::fflush(stdout);
}

// Ends the process from the library's thread without running exit handlers or static destructors.
void onFailed(void*, MQTTAsync_failureData*) { _exit(1); }

// context is main's topic string, which stays alive because main never returns.
void onConnected(void* topic, MQTTAsync_successData*) {
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = onSubscribed;
    options.onFailure = onFailed;
    MQTTAsync_subscribe(client, static_cast<const char*>(topic), 2, &options);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <broker port> <user name> <client id>\n", argv[0]);
        return 2;
    }
    const std::string uri = std::string("tcp://127.0.0.1:") + argv[1];
    std::string topic = std::string("TAVIO/Bench/USERS/") + argv[2] + "/#";
    receiptHead = std::string("{\"clientId\":\"") + argv[3] + "\",\"tokenId\":\"\",\"userName\":\"" + argv[2] +
                  "\",\"messageId\":";
    if (MQTTAsync_create(&client, uri.c_str(), argv[3], MQTTCLIENT_PERSISTENCE_NONE, nullptr) != MQTTASYNC_SUCCESS) {
        return 1;
    }
    MQTTAsync_setCallbacks(client, nullptr, nullptr, onMessage, nullptr);
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1;
    options.maxInflight = 10;
    options.cleansession = 1;
    options.keepAliveInterval = 0;
    options.connectTimeout = 3600;
    options.onSuccess = onConnected;
    options.onFailure = onFailed;
    options.context = topic.data();
    if (MQTTAsync_connect(client, &options) != MQTTASYNC_SUCCESS) return 1;
    for (;;) pause();  // until the benchmark kills the process
}
