#pragma once

#include <utility>  // before Asio in C++20

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/error.hpp>

namespace platform::bridge {

class PageConnection;

// What the native side means for one page load, in order, until it is written. The page's
// connection writes one message at a time from here; a connection that ends leaves the rest
// waiting, and the same page connecting again gets it, once and in order. A page that falls
// behind while connected is cut off; what waits is bounded, the oldest going first.
// Main thread only.
class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
public:
    // A backlog behind the message being written beyond this means the page stopped reading.
    static constexpr std::size_t lagLimitBytes = 16 * 1024 * 1024;
    // What may wait for one page; the newest message is always kept, whatever its size.
    static constexpr std::size_t waitingLimitBytes = 64 * 1024 * 1024;

    // pageId: the page load's id; none for a client that cannot come back to what waits.
    explicit PageOutbox(std::optional<std::string> pageId);

    const std::optional<std::string>& pageId() const { return pageId_; }

    void send(std::string message);
    // The page's connection from now on; the first message waiting goes out once the
    // connection before it has finished its write.
    void attach(const std::shared_ptr<PageConnection>& connection);
    // The connection ended or was replaced: nothing more is written through it.
    void detach(const PageConnection& connection);
    // The page is gone for good: logs what it did not get.
    void discard();

private:
    struct Entry {
        std::string text;
        std::uint64_t connection;  // the number of the connection it was sent to; 0: none attached
    };

    bool isLagging(std::size_t nextBytes) const;
    void cutOffLaggingPage(std::size_t refusedBytes);
    void dropOldestFor(std::size_t nextBytes);
    void logDropped();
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
    std::size_t droppedMessages_ = 0;
    std::size_t droppedBytes_ = 0;
};

}  // namespace platform::bridge
