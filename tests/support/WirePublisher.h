#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/MosquittoBroker.h"

namespace tavio::test {

// Publishes one message through an independent client (mosquitto_pub) and returns once it
// has been handed to the broker. Throws when mosquitto_pub fails.
void wirePublish(const MosquittoBroker& broker, const std::string& topic, const std::vector<std::uint8_t>& payload,
                 int qos = 0, bool retained = false);
void wirePublish(const MosquittoBroker& broker, const std::string& topic, const std::string& payload, int qos = 0,
                 bool retained = false);

// Publishes each line (no line breaks inside) as one message, in order, through one client.
void wirePublishLines(const MosquittoBroker& broker, const std::string& topic, const std::vector<std::string>& lines,
                      int qos = 0);

}  // namespace tavio::test
