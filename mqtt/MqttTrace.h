#pragma once

#include <string>

// Receiver of the MQTT layer's trace, levels 0 (debug) to 4 (error). Called on whichever thread
// traces, the library's threads included.
class MqttTrace {
public:
    virtual ~MqttTrace() = default;

    virtual void traceDebug(const std::string& message) = 0;  // level 0
    virtual void traceLog(const std::string& message) = 0;    // level 1
    virtual void traceInfo(const std::string& message) = 0;   // level 2
    virtual void traceWarn(const std::string& message) = 0;   // level 3
    virtual void traceError(const std::string& message) = 0;  // level 4
};
