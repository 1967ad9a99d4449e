#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "platform/bridge/LostPageMessages.h"

namespace platform::bridge {

class PageConnection;

// What the native side means for one page load, in order, until it is written. The page's
// connection writes one message at a time from here; a connection that ends leaves the rest
// waiting, and the same page connecting again gets it, once and in order. A page that stops
// reading while much waits for it is cut off; a slow one that still takes bytes is not. What
// waits is bounded, the oldest going first. Every message the page will not get is logged.
// Main thread only.
class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
public:
    // Beyond this backlog behind the message being written, the page's connection reads no
    // more requests (their answers would only join the backlog), and a page that takes less
    // than leastProgressBytes within stallLimit from then has stopped reading.
    static constexpr std::size_t lagLimitBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::seconds stallLimit{10};
    static constexpr std::size_t leastProgressBytes = 1024 * 1024;
    static constexpr std::chrono::seconds stallTick{1};
    // What may wait for one page; the newest message is always kept, whatever its size.
    static constexpr std::size_t waitingLimitBytes = 64 * 1024 * 1024;

    // pageId: the page load's id; none for a client that cannot come back to what waits.
    PageOutbox(std::optional<std::string> pageId, boost::asio::any_io_executor executor);
    ~PageOutbox();
    PageOutbox(const PageOutbox&) = delete;
    PageOutbox& operator=(const PageOutbox&) = delete;

    const std::optional<std::string>& pageId() const { return pageId_; }

    // subject: what the message is, for the log if the page does not get it.
    void send(std::string message, std::string subject = {});
    // The page's connection from now on; the first message waiting goes out once the
    // connection before it has finished its write.
    void attach(const std::shared_ptr<PageConnection>& connection);
    // The connection ended or was replaced: nothing more is written through it.
    void detach(const PageConnection& connection);
    // The page is gone for good: logs what it did not get. The message being written is logged
    // once its write fails, or if the run loop ends before the write does.
    void discard();

private:
    struct Entry {
        std::string text;
        std::string subject;
        std::uint64_t connection;  // the number of the connection it was sent to; 0: none attached
    };
    struct Progress {
        std::chrono::steady_clock::time_point at;
        std::uint64_t written;
    };

    bool isLagging() const;
    void lagChanged();
    bool isBehind() const;
    void checkStall();
    void cutOffStalledPage(std::uint64_t taken);
    void dropOldestFor(std::size_t nextBytes);
    void logDropped();
    void logLostInFlight();
    void writeNext();
    void onWritten(PageConnection& connection, boost::beast::error_code error);

    const std::optional<std::string> pageId_;
    std::deque<Entry> queue_;  // the front is being written while writing_
    std::size_t queuedBytes_ = 0;
    // Of the entries behind the one being written, those sent to the attached connection:
    // messages left from an earlier connection never count as this one's lag.
    std::size_t backlogBytes_ = 0;
    std::weak_ptr<PageConnection> connection_;
    std::uint64_t attachedNumber_ = 0;  // of connection_; 0 while none is attached
    std::uint64_t connectionsAttached_ = 0;
    bool writing_ = false;
    bool discarded_ = false;
    bool readingPaused_ = false;
    std::uint64_t writtenBytes_ = 0;  // through any connection, frame by frame
    // While the page is behind, writtenBytes_ once a tick over the last stallLimit.
    std::deque<Progress> progress_;
    boost::asio::steady_timer stallTimer_;
    bool watching_ = false;
    LostPageMessages dropped_;
};

}  // namespace platform::bridge
