#pragma once

#include <utility>  // before Asio in C++20

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

class MqttClient;

// The logouts whose connection is still closing, and the login connects that wait for them.
// Every login connects under the same client id, so a new connect would make the broker drop a
// connection that is still logging out, its announcement with it. Thread-safe.
class PendingLogouts {
    struct State;

public:
    // One logout in progress. It holds the connection being logged out, and keeps waiting logins
    // back until it is finished or released, whichever comes first.
    class Logout {
    public:
        Logout(std::shared_ptr<State> state, std::shared_ptr<MqttClient> connection);
        ~Logout();
        Logout(const Logout&) = delete;
        Logout& operator=(const Logout&) = delete;

        const std::shared_ptr<MqttClient>& connection() const { return connection_; }
        // Lets waiting logins go; later calls do nothing.
        void finish();

    private:
        std::shared_ptr<State> state_;
        const std::shared_ptr<MqttClient> connection_;
        std::atomic<bool> finished_{false};
    };

    // Waiting logins start on the executor's threads.
    explicit PendingLogouts(boost::asio::any_io_executor executor);

    std::shared_ptr<Logout> begin(std::shared_ptr<MqttClient> connection);

    // False when no logout is pending: the caller starts at once. Otherwise keeps start and runs
    // it on the executor once none is pending any more, or after maxWait, whichever comes first:
    // a logout whose answer never comes holds a login back no longer than that.
    bool deferWhilePending(const std::function<void()>& start, std::chrono::steady_clock::duration maxWait);

private:
    std::shared_ptr<State> state_;
};
