#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavio::test {

// One message as an independent MQTT peer saw it on the wire.
struct WireMessage {
    std::string topic;
    int qos = 0;
    bool retained = false;
    std::vector<std::uint8_t> payload;

    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

}  // namespace tavio::test
