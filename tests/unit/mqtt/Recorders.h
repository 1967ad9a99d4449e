/*
 * Test doubles that capture what the MQTT client calls back. AnswerRecorder takes request answers,
 * EventRecorder connection and message events, and TraceRecorder trace lines. Each stores into a
 * mutex-guarded Recorded list that tests read or wait on, and each entry notes the calling thread
 * so tests can tell a callback made during the call from one on another thread. ScopedTrace
 * installs a TraceRecorder as the client's global receiver and clears it on destruction, so a
 * nested ScopedTrace would leave no receiver once it ends.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/InvocationComplete.h"
#include "mqtt/MqttCallbacks.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessage.h"
#include "mqtt/MqttTrace.h"

namespace tavio::test {

// A list that a library thread appends to and a test waits on.
template <typename Item>
class Recorded {
public:
    void add(Item item) {
        {
            const std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        // Notifies after the lock is released, so woken waiters don't block at once on the mutex.
        changed_.notify_all();
    }
    // Returns a copy, so callers iterate without holding the lock while callbacks keep appending.
    std::vector<Item> items() const {
        const std::lock_guard lock(mutex_);
        return items_;
    }
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        // The predicate is checked under the lock, which covers spurious wakeups and items added
        // before the wait. The result is false when the timeout passes with fewer than count
        // items.
        return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
    }

private:
    // These are mutable so that const readers can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Item> items_;
};

struct Answer {
    bool success = false;
    InvocationContext context;
    std::int32_t code = 0;
    std::string message;
    std::thread::id thread;
};

class AnswerRecorder : public InvocationComplete {
public:
    void onSuccess(const InvocationContext& context) override {
        // A success carries code 0 and an empty message.
        answers.add({true, context, 0, {}, std::this_thread::get_id()});
    }
    void onFailure(const InvocationContext& context, std::int32_t code, const std::string& message) override {
        answers.add({false, context, code, message, std::this_thread::get_id()});
    }
    // The one answer, once it came (fails the wait otherwise).
    Answer waitForAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        // On timeout it returns a failure with the message "(no answer)" and an empty context, so
        // later checks on it fail visibly.
        if (!answers.waitForCount(1, timeout)) return {false, {}, 0, "(no answer)", {}};
        // Only the first answer is returned, even if more arrived.
        return answers.items().front();
    }

    Recorded<Answer> answers;
};

struct Event {
    enum Kind { Lost, Arrived, Delivered } kind;
    // For identity checks only: holding the client would make a cycle, since the client owns
    // its callbacks object and so this recorder.
    const MqttClient* client;
    std::string reason;
    std::shared_ptr<MqttMessage> message;
    std::int32_t messageId = 0;
    std::thread::id thread;
};

class EventRecorder : public MqttCallbacks {
public:
    void onConnectionLost(const std::shared_ptr<MqttClient>& client, const std::string& reason) override {
        events.add({Event::Lost, client.get(), reason, nullptr, 0, std::this_thread::get_id()});
    }
    void onMessageArrived(const std::shared_ptr<MqttClient>& client,
                          const std::shared_ptr<MqttMessage>& message) override {
        events.add({Event::Arrived, client.get(), {}, message, 0, std::this_thread::get_id()});
    }
    void onMessageDelivered(const std::shared_ptr<MqttClient>& client, std::int32_t messageId) override {
        events.add({Event::Delivered, client.get(), {}, nullptr, messageId, std::this_thread::get_id()});
    }

    std::vector<Event> ofKind(Event::Kind kind) const {
        std::vector<Event> matching;
        // Filters a snapshot, so events added while it runs are not seen.
        for (auto& event : events.items())
            if (event.kind == kind) matching.push_back(event);
        return matching;
    }

    Recorded<Event> events;
};

struct TraceLine {
    int level;
    std::string text;
};

class TraceRecorder : public MqttTrace {
public:
    // Each of the five trace methods is numbered from debug at 0 to error at 4, and these are the
    // levels the tests assert.
    void traceDebug(const std::string& text) override { lines.add({0, text}); }
    void traceLog(const std::string& text) override { lines.add({1, text}); }
    void traceInfo(const std::string& text) override { lines.add({2, text}); }
    void traceWarn(const std::string& text) override { lines.add({3, text}); }
    void traceError(const std::string& text) override { lines.add({4, text}); }

    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (auto& line : lines.items()) all.push_back(line.text);
        return all;
    }
    // Both the level and the whole text must match exactly.
    bool has(int level, const std::string& text) const {
        for (auto& line : lines.items())
            if (line.level == level && line.text == text) return true;
        return false;
    }

    Recorded<TraceLine> lines;
};

// Installs a trace receiver for one test and removes it after.
class ScopedTrace {
public:
    ScopedTrace() : recorder_(std::make_shared<TraceRecorder>()) { MqttClient::setTrace(recorder_); }
    // Clears the global receiver; it does not restore an earlier one.
    ~ScopedTrace() { MqttClient::setTrace(nullptr); }
    TraceRecorder& operator*() const { return *recorder_; }
    TraceRecorder* operator->() const { return recorder_.get(); }

private:
    std::shared_ptr<TraceRecorder> recorder_;
};

}  // namespace tavio::test
