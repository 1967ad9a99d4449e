/*
 * Turns a plug-in's result into a delivery for the page and passes it to the sender on the main
 * thread, in the order results were handed over. sendResult checks the callback id first and
 * sendUncheckedResult does not; both build a PageDelivery through deliveryOf and pass it to
 * handOver. handOver appends to the mutex-guarded outbox and then either flushes at once (on the
 * main thread between beginCommand and endCommand) or posts a single flush to the main queue. An
 * exception thrown while building a message is logged, and that result is not sent.
 */
#include "platform/bridge/BridgeHost.h"

#include <exception>

#include "platform/bridge/BridgeCallbackId.h"
#include "platform/bridge/BridgePageMessages.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

using foundation::consoleLog;

namespace {

// The result's own subject wins; otherwise the log names the printable callback id, or "no
// callback" when there is none.
std::string subjectOf(const BridgeResult& result, const std::optional<std::string>& callbackId) {
    if (!result.subject().empty()) return result.subject();
    return "a result for " + (callbackId ? printableCallbackId(*callbackId) : std::string("no callback"));
}

PageDelivery deliveryOf(std::string message, const BridgeResult& result,
                        const std::optional<std::string>& callbackId) {
    // The route starts empty and then takes the result's listener and the callback id; keep and
    // registersListener are copied from the result.
    PageDelivery delivery{std::move(message), subjectOf(result, callbackId), PageRoute{}, result.keep(),
                          result.registersListener()};
    delivery.route.listener = result.listener();
    delivery.route.callbackId = callbackId;
    return delivery;
}

}  // namespace

// This form passes on only the message text and discards the delivery's subject and route.
BridgeHost::BridgeHost(PageSender sender)
    : sender_([sender = std::move(sender)](PageDelivery delivery) { sender(std::move(delivery.message)); }) {}

BridgeHost::BridgeHost(PageDeliverySender sender) : sender_(std::move(sender)) {}

void BridgeHost::sendResult(const BridgeResult& result, const std::optional<std::string>& callbackId) {
    // On the validating path a result without a callback id is never sent.
    if (!callbackId) return;
    switch (checkCallbackId(*callbackId)) {
        case CallbackIdVerdict::DropSilently:
            return;
        case CallbackIdVerdict::DropAndLog:
            consoleLog("Bridge: dropped a result for the invalid callback id " + printableCallbackId(*callbackId));
            return;
        case CallbackIdVerdict::Deliver:
            break;
    }
    try {
        handOver(deliveryOf(BridgePageMessages::resultEntry(result, *callbackId), result, callbackId));
    } catch (const std::exception& error) {
        consoleLog(std::string("Bridge: could not send a result: ") + error.what());
    }
}

void BridgeHost::sendUncheckedResult(const BridgeResult& result, const std::optional<std::string>& callbackId) {
    try {
        handOver(deliveryOf(BridgePageMessages::successEntry(result, callbackId), result, callbackId));
    } catch (const std::exception& error) {
        consoleLog(std::string("Bridge: could not send a result: ") + error.what());
    }
}

void BridgeHost::performInBackground(std::function<void()> work) {
    dispatch::GlobalQueue::shared().async(std::move(work));
}

// This is a depth counter rather than a flag, so nested brackets work; each beginCommand needs a
// matching endCommand on the main thread.
void BridgeHost::beginCommand() { ++commandDepth_; }

void BridgeHost::endCommand() { --commandDepth_; }

// Every message joins one queue in hand-over order; whoever delivers takes the whole queue,
// so a result delivered at once inside a command never overtakes one queued earlier.
void BridgeHost::handOver(PageDelivery delivery) {
    auto& mainQueue = dispatch::MainQueue::shared();
    // The && short-circuits, so commandDepth_, which belongs to the main thread, is read only on
    // the main thread.
    const bool deliverNow = mainQueue.isMainThread() && commandDepth_ > 0;
    bool queueFlush = false;
    {
        std::lock_guard lock(outboxMutex_);
        outbox_.push_back(std::move(delivery));
        // At most one flush is posted at a time: flushQueued_ stays true until flushOnMainThread
        // takes the outbox, so later hand-overs ride on the flush already queued.
        if (!deliverNow && !flushQueued_) {
            flushQueued_ = true;
            queueFlush = true;
        }
    }
    if (deliverNow) {
        // This flushes the whole outbox, so anything queued earlier goes out before this delivery.
        flushOnMainThread();
    } else if (queueFlush) {
        // The host must be owned by a std::shared_ptr for weak_from_this to work; if the host is
        // gone when the task runs, nothing is sent.
        mainQueue.async([weakHost = weak_from_this()] {
            if (auto host = weakHost.lock()) host->flushOnMainThread();
        });
    }
}

void BridgeHost::flushOnMainThread() {
    std::deque<PageDelivery> pending;
    {
        std::lock_guard lock(outboxMutex_);
        // The outbox is taken under the lock but sent outside it, so the sender never runs while
        // outboxMutex_ is held.
        pending.swap(outbox_);
        flushQueued_ = false;
    }
    for (auto& delivery : pending) sender_(std::move(delivery));
}

}  // namespace platform::bridge
