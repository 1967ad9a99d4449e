#pragma once

#include <memory>

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

// A private mosquitto for the benchmark: no persistence, and no limit on the QoS 1/2 messages it
// holds for a busy client (max_queued_messages 0), so a backlog waits in the broker whole.
class BenchBroker {
public:
    BenchBroker();
    ~BenchBroker();
    BenchBroker(const BenchBroker&) = delete;
    BenchBroker& operator=(const BenchBroker&) = delete;

    int port() const { return port_; }

private:
    tavio::test::TempDir dir_;
    int port_ = 0;
    std::unique_ptr<tavio::test::Subprocess> process_;
};
