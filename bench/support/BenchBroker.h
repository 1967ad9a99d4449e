#pragma once

#include "tests/support/MosquittoBroker.h"

namespace tavio::bench {

// The benchmarks' private mosquitto (the tests' own, on a free loopback port, no persistence),
// with no limit on the messages queued for a busy client, so that a backlog waits in the broker
// whole, and no Nagle delay between the small packets of a round trip.
inline tavio::test::MosquittoBroker makeBenchBroker() {
    return tavio::test::MosquittoBroker(std::nullopt, {"max_queued_messages 0", "set_tcp_nodelay true"});
}

}  // namespace tavio::bench
