#pragma once

#include <atomic>

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgePlugin.h"

// Test plug-in of the bridge's browser tests.
class BridgeTestPlugin : public platform::bridge::BridgePlugin {
public:
    static void registerActions();

    // Answers {"args": the arguments as received} through the validating path.
    void echo(const platform::bridge::BridgeCommand& command);
    // Element 0: an array of results to send in order, each {"path": "checked" | "unchecked",
    // "status", "message" (absent: the status's default), "keep", "none" (unchecked path with
    // no result)}.
    void respond(const platform::bridge::BridgeCommand& command);
    // Element 0: a count n. Hands over results 1..n with keep on, alternating between the
    // global queue and the main thread outside the command, then a last one with keep off.
    void ordered(const platform::bridge::BridgeCommand& command);
    void throwing(const platform::bridge::BridgeCommand& command);
    // Answers how many commands this instance has counted, this one included.
    void count(const platform::bridge::BridgeCommand& command);
    // Answers the application state: "active", "inactive" or "background".
    void state(const platform::bridge::BridgeCommand& command);
    // Presents a local notification now with element 0 as its text.
    void notify(const platform::bridge::BridgeCommand& command);
    // Element 0: a size, element 1: a count, element 2 (optional): a delay in milliseconds
    // before the first. Hands over that many results from the global queue, one per turn of the
    // main loop, each {"n": 1, 2, ..., "fill": a text of that many bytes}, with keep on; a
    // newer page taking over stops it.
    void flood(const platform::bridge::BridgeCommand& command);

    void onReset() override { flooding_ = false; }

private:
    int counted_ = 0;
    std::atomic<bool> flooding_ = false;
};
