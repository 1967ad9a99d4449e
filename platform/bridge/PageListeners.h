#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bridge/PageDelivery.h"

namespace platform::bridge {

class PageOutbox;

// Results for the page's standing listeners, such as the login listener's pushed messages,
// which nobody sends again once they are here. Each goes to the open page load whose callback
// it answers; else to the callback that the open page load registered for the listener; else
// it waits, in order and within the page's bound, for the next page load that registers the
// listener. What a page load that left had not confirmed waits the same way. Main thread only.
class PageListeners {
public:
    // A result for delivery.route.listener; open: the open page load, if any.
    void deliver(PageDelivery delivery, const std::shared_ptr<PageOutbox>& open);
    // The open page load registered the listener under callbackId: what waits goes to it.
    void registered(const std::string& listener, const std::string& callbackId,
                    const std::shared_ptr<PageOutbox>& open);
    // What a page load that left had not confirmed, oldest first: it goes before what waits.
    void passedOn(std::vector<PassedOnMessage> messages);
    // The application is ending.
    void logWaitingAsLost();

private:
    struct Listener {
        std::weak_ptr<PageOutbox> pageLoad;  // that registered it last
        std::string callbackId;
        std::deque<PassedOnMessage> waiting;
        std::size_t waitingBytes = 0;
    };

    void wait(Listener& listener, PassedOnMessage message, bool atFront);
    void dropOldest(Listener& listener);
    static void sendTo(PageOutbox& outbox, const std::string& callbackId, PassedOnMessage message);

    std::map<std::string, Listener, std::less<>> listeners_;
};

}  // namespace platform::bridge
