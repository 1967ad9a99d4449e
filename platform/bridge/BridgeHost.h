#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/bridge/BridgeResult.h"
#include "platform/bridge/PageDelivery.h"

namespace platform::bridge {

// The plug-ins' way back to the page. Results may be handed over on any thread; they reach
// the page on the main thread in the order in which they were handed over: at once when
// handed over on the main thread while a command runs, otherwise queued without waiting.
class BridgeHost : public std::enable_shared_from_this<BridgeHost> {
public:
    // Called on the main thread with each message for the page, in order; the second form
    // with the whole delivery: what the message is and where it may go.
    using PageSender = std::function<void(std::string message)>;
    using PageDeliverySender = std::function<void(PageDelivery delivery)>;

    explicit BridgeHost(PageSender sender);
    explicit BridgeHost(PageDeliverySender sender);
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;

    // The validating path: the id "INVALID" is dropped silently, a malformed id is dropped
    // and logged. The page's result entry point gets id, status, message and keep (0 or 1).
    // Any thread.
    void sendResult(const BridgeResult& result, const std::optional<std::string>& callbackId);

    // The older path, without any check of the id: the page's success entry point gets the
    // id and {"status", "message", "keepCallback"} whatever the status. Any thread.
    void sendUncheckedResult(const BridgeResult& result, const std::optional<std::string>& callbackId);

    // Runs work on the global queue.
    void performInBackground(std::function<void()> work);

    // Main thread: brackets the dispatch of one command, so that results handed over inside
    // it go out at once.
    void beginCommand();
    void endCommand();

private:
    void handOver(PageDelivery delivery);  // any thread
    void flushOnMainThread();

    PageDeliverySender sender_;
    std::mutex outboxMutex_;
    std::deque<PageDelivery> outbox_;  // guarded by outboxMutex_
    bool flushQueued_ = false;        // guarded by outboxMutex_
    int commandDepth_ = 0;            // main thread only
};

}  // namespace platform::bridge
