#pragma once

#include <cstdint>
#include <string>

#include "mqtt/InvocationContext.h"

// The answer to one request: at most one of the two calls, with the caller's context unchanged
// (a send's answer carries the MqttClient itself). Answers given later arrive on the MQTT
// library's threads: never call the MQTT layer from inside them, queue that work elsewhere.
class InvocationComplete {
public:
    virtual ~InvocationComplete() = default;

    virtual void onSuccess(const InvocationContext& invocationContext) { (void)invocationContext; }
    virtual void onFailure(const InvocationContext& invocationContext, std::int32_t errorCode,
                           const std::string& errorMessage) {
        (void)invocationContext, (void)errorCode, (void)errorMessage;
    }

protected:
    InvocationComplete() = default;
};
