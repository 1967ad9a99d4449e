/*
 * Builds the console lines for operation completions; a failure line is the success line with the
 * error code and message appended.
 */
#pragma once

#include <cstdint>
#include <string>

#include "mqtt/InvocationContext.h"

// The console lines of the direct operations' completions: "<method>:<line> - invocationContext=..."
namespace push_text {

inline std::string completionSuccessLine(const char* method, int line, const InvocationContext& context) {
    return std::string(method) + ":" + std::to_string(line) + " - invocationContext=" + context.description();
}

inline std::string completionFailureLine(const char* method, int line, const InvocationContext& context,
                                         std::int32_t errorCode, const std::string& errorMessage) {
    // For example ("m", 7, ctx, 3, "x") gives "m:7 - invocationContext=<description>  errorCode=3
    // errorMessage=x", with two spaces before each added field.
    return completionSuccessLine(method, line, context) + "  errorCode=" + std::to_string(errorCode) +
           "  errorMessage=" + errorMessage;
}

}  // namespace push_text
