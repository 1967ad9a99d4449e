#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::bridge {

// The numbers ("seq") the page gives its commands, so that each runs once: the page keeps a
// command until it hears that it was taken, and sends the kept ones again, in order, on its next
// connection. Main thread only.
class PageCommandNumbers {
public:
    enum class Verdict {
        Run,         // new: run it
        RanAlready,  // sent again after a reconnect, or by a faulty page: not run again
        Refused,     // no usable number: not run, and logged
    };

    // seq: the command's "seq", null when it has none.
    Verdict take(const nlohmann::ordered_json& seq);
    // A new connection: the page sends again what it had not heard was taken.
    void connectionStarted();
    // The line that tells the page which commands were taken, when the connection has not yet
    // heard of the latest; none otherwise.
    std::optional<std::string> confirmationToWrite();

private:
    std::uint64_t taken_ = 0;               // the highest number run
    std::uint64_t confirmed_ = 0;           // to the connection
    std::uint64_t highestOnConnection_ = 0;  // received on the connection
};

}  // namespace platform::bridge
