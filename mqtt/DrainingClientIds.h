#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Client ids whose let-go handles are still delivering what the library accepted, by server URI
// and client id, and the connects waiting for them. The broker ends an older connection of a
// client id as soon as a newer one connects, so a connect under such an id waits until every
// such handle has ended. Thread-safe.
class DrainingClientIds {
public:
    static DrainingClientIds& shared();

    // A let-go handle of serverUri and clientId starts delivering; each begin has one end.
    void begin(const std::string& serverUri, const std::string& clientId);
    // That handle has ended. Any thread: the connects it lets go start on the service lane.
    void end(const std::string& serverUri, const std::string& clientId);

    // False, keeping nothing, when no handle of serverUri and clientId is delivering: the caller
    // connects now. Otherwise start runs on the service lane once none is.
    bool deferWhileDraining(const std::string& serverUri, const std::string& clientId, std::function<void()> start);

private:
    struct Draining {
        std::size_t handles = 0;
        std::vector<std::function<void()>> waitingStarts;
    };

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Draining> draining_;  // guarded by mutex_
};
