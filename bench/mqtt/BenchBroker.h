#pragma once

#include <memory>
#include <string>

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

namespace tavio::bench {

// A private mosquitto on a free loopback port: anonymous, no persistence, and no limit on the
// messages queued for a client (max_queued_messages 0), so that the broker never drops one.
class BenchBroker {
public:
    BenchBroker();
    ~BenchBroker();
    BenchBroker(const BenchBroker&) = delete;
    BenchBroker& operator=(const BenchBroker&) = delete;

    static std::string host() { return "127.0.0.1"; }
    int port() const { return port_; }
    std::string uri() const { return "tcp://" + host() + ":" + std::to_string(port_); }

private:
    bool start();

    tavio::test::TempDir dir_;
    int port_ = 0;
    std::unique_ptr<tavio::test::Subprocess> process_;
};

}  // namespace tavio::bench
