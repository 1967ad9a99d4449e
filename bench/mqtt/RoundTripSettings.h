#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavio::bench {

// What both sides of the comparison share: a subscribing connection and a publishing one; the
// publisher sends count messages of payloadSize bytes and the subscriber receives each. (On one
// connection the library's small acknowledgements and publishes wait on each other in TCP, and
// the run measures that.) The library settings are the layer's: MQTT 3.1, maxInflight 10,
// clean session, retry interval 20 s.
struct RoundTripSettings {
    std::string host;
    int port = 0;
    int qos = 0;
    std::int64_t count = 50000;
    std::size_t payloadSize = 64;
    // Messages sent but not yet complete; the library's in-flight window, so that no publish
    // waits behind a full window (the library's send thread would then idle for up to 1 s).
    std::int64_t window = 10;
    std::string topic = "bench/roundtrip";
    std::chrono::seconds stallTimeout{60};
};

// Thrown when a run cannot complete (refused connect, a message never came back).
struct RoundTripFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace tavio::bench
