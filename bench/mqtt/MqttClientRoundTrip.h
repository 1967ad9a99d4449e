#pragma once

#include "bench/mqtt/RoundTripSettings.h"

namespace tavio::bench {

// The subject: the same round trip through MqttClient, its requests, answers and callbacks.
// Returns the seconds from the first publish until every message is complete.
double mqttClientRoundTrip(const RoundTripSettings& settings);

}  // namespace tavio::bench
