#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/foundation/ConsoleLog.h"

namespace platform::dispatch {

// No exception leaves a queued unit: it would end the worker thread or the run loop.
inline void runQueuedWork(const char* queueName, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        foundation::ConsoleLog::write(std::string(queueName) + ": queued work threw: " + error.what());
    } catch (...) {
        foundation::ConsoleLog::write(std::string(queueName) + ": queued work threw a non-standard exception");
    }
}

}  // namespace platform::dispatch
