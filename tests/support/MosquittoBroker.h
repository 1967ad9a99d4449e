#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

namespace tavio::test {

// A private mosquitto on a free loopback port with its own config: anonymous clients allowed,
// MQTT 3.1, 3.1.1 and 5 accepted, no persistence. Started by the constructor, stopped by the
// destructor; nothing depends on a broker left running or on port 1883.
class MosquittoBroker {
public:
    struct Tls {
        std::filesystem::path caFile;
        std::filesystem::path certFile;
        std::filesystem::path keyFile;
    };

    // extraConfig: more lines for the broker's config (for example the benchmarks'
    // "max_queued_messages 0", so that a busy client's backlog waits in the broker whole).
    explicit MosquittoBroker(std::optional<Tls> tls = std::nullopt, std::vector<std::string> extraConfig = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    static std::string host() { return "127.0.0.1"; }
    int port() const { return port_; }
    std::string uri() const;  // tcp://127.0.0.1:<port>, or ssl:// with TLS

    // SIGKILL: the broker vanishes without closing its connections cleanly.
    void kill();
    // Starts the broker again on the same port after kill().
    void restart();
    // SIGSTOP and SIGCONT: while paused, the broker keeps its connections but answers nothing.
    void pause() const;
    void resume() const;
    bool isRunning() const;

    std::filesystem::path logFile() const { return dir_ / "mosquitto.log"; }

private:
    void start();
    void writeConfig() const;
    bool waitUntilAccepting() const;

    TempDir dir_;
    std::optional<Tls> tls_;
    std::vector<std::string> extraConfig_;
    int port_ = 0;
    std::unique_ptr<Subprocess> process_;
};

// A port that nothing listened on a moment ago.
int freeLoopbackPort();

}  // namespace tavio::test
