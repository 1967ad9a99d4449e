#pragma once

#include <string>

namespace platform::hybrid {

// The answer of the framework's start-up: status 0 for success, anything else for failure,
// with a message saying what went wrong.
class HybridInitResult {
public:
    HybridInitResult(int status, std::string message) : status_(status), message_(std::move(message)) {}

    int status() const { return status_; }
    const std::string& message() const { return message_; }

private:
    int status_;
    std::string message_;
};

}  // namespace platform::hybrid
