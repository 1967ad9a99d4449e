#pragma once

#include "bench/mqtt/RoundTripSettings.h"

namespace tavio::bench {

// The reference: the same round trip written directly against Paho's MQTTAsync API.
// Returns the seconds from the first publish until every message is complete.
double rawPahoRoundTrip(const RoundTripSettings& settings);

}  // namespace tavio::bench
