/*
 * Sends results for the page's standing listeners to a page load's outbox, or holds them per
 * listener until a page load registers it. deliver tries the open load's own callback, then the
 * callback registered for the listener, and otherwise queues the result. registered hands the
 * queue to the new callback in order, and passedOn puts a departed load's unconfirmed messages
 * ahead of it. Each queue keeps waitingBytes equal to the sum of its text sizes and is trimmed
 * from the oldest end to the outbox's bound.
 */
#include "platform/bridge/PageListeners.h"

#include <algorithm>

#include "platform/bridge/BridgePageMessages.h"
#include "platform/bridge/LostPageMessages.h"
#include "platform/bridge/PageOutbox.h"

namespace platform::bridge {

void PageListeners::deliver(PageDelivery delivery, const std::shared_ptr<PageOutbox>& open) {
    // operator[] creates an entry for a listener named for the first time; a route with an empty
    // listener gets its own entry too.
    auto& listener = listeners_[delivery.route.listener];
    PassedOnMessage message{std::make_shared<const std::string>(std::move(delivery.message)),
                            std::move(delivery.subject), std::move(delivery.route)};
    const auto& callbackId = message.route.callbackId;
    // The direct send is taken only while nothing waits, so a new result never overtakes older
    // queued ones for the same listener.
    if (open && listener.waiting.empty() && callbackId && open->callbacks().isOpen(*callbackId)) {
        open->send(std::move(message.text), std::move(message.subject), std::move(message.route));
        return;
    }
    // The weak pointer locks to the open outbox only if that load registered the listener last; a
    // gone load yields null and fails the test.
    if (open && listener.pageLoad.lock() == open) {
        sendTo(*open, listener.callbackId, std::move(message));
        return;
    }
    wait(listener, std::move(message), false);
}

void PageListeners::registered(const std::string& name, const std::string& callbackId,
                               const std::shared_ptr<PageOutbox>& open) {
    // open must not be null, since every waiting message is sent to it.
    auto& listener = listeners_[name];
    listener.pageLoad = open;
    listener.callbackId = callbackId;
    while (!listener.waiting.empty()) {
        auto message = std::move(listener.waiting.front());
        listener.waiting.pop_front();
        // The count drops with each message taken, so it stays equal to what still waits.
        listener.waitingBytes -= message.text->size();
        sendTo(*open, callbackId, std::move(message));
    }
}

void PageListeners::passedOn(std::vector<PassedOnMessage> messages) {
    // Newest first onto the front keeps them oldest first.
    std::for_each(messages.rbegin(), messages.rend(), [this](PassedOnMessage& message) {
        // Looked up before the call: the argument moved into wait() may be made first.
        auto& listener = listeners_[message.route.listener];
        wait(listener, std::move(message), true);
    });
}

void PageListeners::logWaitingAsLost() {
    for (auto& [name, listener] : listeners_) {
        LostPageMessages lost;
        for (const auto& message : listener.waiting) lost.add(message.text->size(), message.subject);
        lost.logAndClear("lost", "meant for the page's listener: no page listened for them before the application "
                                 "ended");
        // The queue and its count are emptied after logging, so a second call logs nothing.
        listener.waiting.clear();
        listener.waitingBytes = 0;
    }
}

void PageListeners::wait(Listener& listener, PassedOnMessage message, bool atFront) {
    listener.waitingBytes += message.text->size();
    if (atFront) {
        listener.waiting.push_front(std::move(message));
    } else {
        listener.waiting.push_back(std::move(message));
    }
    dropOldest(listener);
}

// The newest message always waits, whatever its size.
void PageListeners::dropOldest(Listener& listener) {
    LostPageMessages dropped;
    // With a bound L and three waiting messages of 0.6L each, 1.8L drops to 1.2L and then to 0.6L,
    // where the loop stops.
    while (listener.waitingBytes > PageOutbox::waitingLimitBytes && listener.waiting.size() > 1) {
        const auto& oldest = listener.waiting.front();
        dropped.add(oldest.text->size(), oldest.subject);
        listener.waitingBytes -= oldest.text->size();
        listener.waiting.pop_front();
    }
    dropped.logAndClear("dropped", "meant for the page's listener: more than " +
                                       std::to_string(PageOutbox::waitingLimitBytes) +
                                       " bytes waited for a page that listens");
}

// A message made for another page load's callback answers this one's.
void PageListeners::sendTo(PageOutbox& outbox, const std::string& callbackId, PassedOnMessage message) {
    auto text = std::move(message.text);
    // The shared text is const, so a different id needs a new rewritten string; a matching id
    // sends the same text without a copy.
    if (message.route.callbackId != callbackId) {
        text = std::make_shared<const std::string>(
            BridgePageMessages::withCallbackId(*text, message.route.callbackId, callbackId));
        message.route.callbackId = callbackId;
    }
    outbox.send(std::move(text), std::move(message.subject), std::move(message.route));
}

}  // namespace platform::bridge
