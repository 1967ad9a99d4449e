#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform::bridge {

// Where a message for the page may go when the page load it went to leaves before confirming it.
struct PageRoute {
    // A banner: any page on screen shows it.
    bool anyPage = false;
    // A result for this standing listener of the page (empty: none): the next page load that
    // registers the listener takes it on.
    std::string listener;
    // The callback a result answers, as written in its text.
    std::optional<std::string> callbackId;
};

// One message for the page, as the plug-ins' host hands it over.
struct PageDelivery {
    std::string message;
    // What the message is, for the log if no page gets it.
    std::string subject;
    PageRoute route;
    // A result: whether the page keeps its callback for later results.
    bool keepsCallback = true;
    // This result answers the registration of route.listener: the listener's results go to
    // its callback from now on, those waiting for a listener first.
    bool registersListener = false;
};

// A message that a page load which left had not confirmed, handed on to go elsewhere.
struct PassedOnMessage {
    std::shared_ptr<const std::string> text;
    std::string subject;
    PageRoute route;
};

}  // namespace platform::bridge
