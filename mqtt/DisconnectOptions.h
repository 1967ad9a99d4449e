#pragma once

#include <cstdint>

// Options of a disconnect. Callers fill the timeout in seconds; the disconnect always closes
// at once and does not read it.
class DisconnectOptions {
public:
    std::int32_t timeout() const { return timeout_; }
    void setTimeout(std::int32_t seconds) { timeout_ = seconds; }

private:
    std::int32_t timeout_ = 0;
};
