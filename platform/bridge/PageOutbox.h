#pragma once

#include <utility>  // before Asio in C++20

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/error.hpp>
#include <nlohmann/json.hpp>

#include "platform/bridge/PageCallbackIds.h"
#include "platform/bridge/PageCommandNumbers.h"
#include "platform/bridge/PageDelivery.h"
#include "platform/bridge/PageLossLog.h"
#include "platform/bridge/PageStallWatch.h"

namespace platform::bridge {

class PageConnection;

// What the native side means for one page load, numbered and in order, kept until the page
// confirms that it handled it. The page's connection writes one message at a time from here,
// each as [number,message]; when a connection ends, the same page load connecting again names
// the last message it handled and gets everything after it, once and in order. What is kept is
// bounded, the oldest going first. Every end of a connection that the page did not ask for is
// logged with what the page had not confirmed. Main thread only.
class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
public:
    // A page with more than this not yet written to it is watched for a stall; the watch ends
    // once less than half of it waits.
    static constexpr std::size_t lagLimitBytes = 16 * 1024 * 1024;
    // What is kept for one page until it confirms it; the newest message is always kept,
    // whatever its size.
    static constexpr std::size_t waitingLimitBytes = 64 * 1024 * 1024;

    // pageId: the page load's id; none for a client that cannot come back to what waits.
    PageOutbox(std::optional<std::string> pageId, boost::asio::any_io_executor executor);
    ~PageOutbox();
    PageOutbox(const PageOutbox&) = delete;
    PageOutbox& operator=(const PageOutbox&) = delete;

    const std::optional<std::string>& pageId() const { return pageId_; }
    PageCallbackIds& callbacks() { return callbacks_; }

    // subject: what the message is, for the log if the page does not get it; route: where it
    // may go instead if this page load leaves before confirming it.
    void send(std::string message, std::string subject = {}, PageRoute route = {});
    void send(std::shared_ptr<const std::string> message, std::string subject, PageRoute route);
    // The page's connection from now on. What the page had handled when it connected is
    // confirmed; the rest goes out again once the connection before has finished its write.
    void attach(const std::shared_ptr<PageConnection>& connection);
    // The connection ended or was replaced: nothing more is written through it. A cause says
    // why it ended without the page asking, and is logged with what the page had not confirmed.
    void detach(const PageConnection& connection, std::string_view cause = {});
    // "through": the page has handled every message up to and including this number. Anything
    // but a whole number up to the last message written to it is refused, and logged.
    void confirm(const nlohmann::ordered_json& through);
    // A command the page numbered ("seq"; null when it has none).
    PageCommandNumbers::Verdict takeCommand(const nlohmann::ordered_json& seq);
    // The page load is gone for good. Answers what it had not confirmed that may go elsewhere
    // (banners, results for a standing listener), and logs what it did not get and what was
    // written to it unconfirmed. The message being written is logged once its write ends, or
    // if the run loop ends first.
    std::vector<PassedOnMessage> discard();

private:
    struct KeptMessage {
        std::uint64_t number;
        std::shared_ptr<const std::string> text;  // shared with its write while one is in flight
        std::string subject;
        PageRoute route;
    };
    struct InFlight {
        std::size_t bytes;
        std::string subject;
    };

    // The kept messages handed to the attached connection are the oldest kept, in order.
    bool wentToConnection(std::size_t keptIndex) const { return keptIndex < sentToConnection_; }
    // Answers the number counted.
    std::uint64_t confirmClaim(std::uint64_t through);
    void confirmThrough(std::uint64_t through);
    bool isBehind() const;
    void watchIfBehind();
    std::optional<std::uint64_t> takenByPage() const;
    void releaseConnection();
    void logInFlightWhenDiscarded(bool lost);
    void cutOffStalledPage();
    void dropOldestFor(std::size_t nextBytes);
    void writeNext();
    bool writeCommandsTaken(PageConnection& connection);
    void onWritten(PageConnection& connection, std::uint64_t attachedNumber, boost::beast::error_code error);

    const std::optional<std::string> pageId_;
    std::deque<KeptMessage> kept_;  // oldest first
    std::size_t sentToConnection_ = 0;  // see wentToConnection()
    std::size_t keptBytes_ = 0;
    std::size_t unsentBytes_ = 0;  // kept but not yet handed to the connection
    std::uint64_t nextNumber_ = 1;
    std::uint64_t lastWrittenNumber_ = 0;  // to any connection of this page load

    std::weak_ptr<PageConnection> connection_;
    std::uint64_t attachedNumber_ = 0;  // of connection_; 0 while none is attached
    std::uint64_t connectionsAttached_ = 0;
    bool writing_ = false;
    std::uint64_t writingNumber_ = 0;  // of the message being written; 0: none, or the commands' confirmation
    bool discarded_ = false;
    std::optional<InFlight> inFlightWhenDiscarded_;

    PageCommandNumbers commands_;
    PageCallbackIds callbacks_;
    PageLossLog losses_{waitingLimitBytes};
    PageStallWatch stallWatch_;
};

}  // namespace platform::bridge
