#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "platform/bridge/LostPageMessages.h"

namespace platform::bridge {

class PageConnection;

// What the native side means for one page load, numbered and in order, kept until the page
// confirms that it handled it. The page's connection writes one message at a time from here,
// each as [number,message]; when a connection ends, the same page load connecting again names
// the last message it handled and gets everything after it, once and in order. The page's
// numbered commands are taken once each, and confirmed back to it. What is kept is bounded,
// the oldest going first; every message the page will not get is logged, and so is every end
// of a connection that the page did not ask for. Main thread only.
class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
public:
    // A page with more than this not yet written to it is watched; one that then takes nothing
    // within stallLimit of the time the app could write to it has stopped reading. The watch
    // ends once less than half of it waits.
    static constexpr std::size_t lagLimitBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::seconds stallLimit{10};
    static constexpr std::chrono::seconds stallTick{1};
    // What is kept for one page until it confirms it; the newest message is always kept,
    // whatever its size.
    static constexpr std::size_t waitingLimitBytes = 64 * 1024 * 1024;
    // Messages written to the page and then dropped before it confirmed them, remembered
    // without their text until the page tells whether it had them.
    static constexpr std::size_t rememberedUnconfirmed = 4096;

    // pageId: the page load's id; none for a client that cannot come back to what waits.
    // firstNumber: the number the first message gets.
    PageOutbox(std::optional<std::string> pageId, std::uint64_t firstNumber, boost::asio::any_io_executor executor);
    ~PageOutbox();
    PageOutbox(const PageOutbox&) = delete;
    PageOutbox& operator=(const PageOutbox&) = delete;

    const std::optional<std::string>& pageId() const { return pageId_; }

    // subject: what the message is, for the log if the page does not get it.
    void send(std::string message, std::string subject = {});
    // The page's connection from now on. What the page had handled when it connected is
    // confirmed; the rest goes out again once the connection before has finished its write.
    void attach(const std::shared_ptr<PageConnection>& connection);
    // The connection ended or was replaced: nothing more is written through it. A cause says
    // why it ended without the page asking, and is logged with what the page had not confirmed.
    void detach(const PageConnection& connection, std::string_view cause = {});
    // The page has handled every message up to and including this number.
    void confirm(std::uint64_t through);
    // A command the page numbered: true the first time, false when the page sent it again
    // because it had not heard that it was taken. Confirmed to the page in due course.
    bool takeCommand(std::uint64_t number);
    // The page is gone for good: logs what it did not get, and what was written to it unconfirmed.
    // The message being written is logged once its write ends, or if the run loop ends first.
    void discard();

private:
    struct Entry {
        std::uint64_t number;
        std::shared_ptr<const std::string> text;  // shared with its write while one is in flight
        std::string subject;
    };
    struct Forgotten {
        std::uint64_t number;
        std::size_t bytes;
        std::string subject;
    };
    struct Progress {
        std::chrono::steady_clock::duration at;  // of watched time
        std::uint64_t taken;
    };
    struct InFlight {
        std::size_t bytes;
        std::string subject;
    };

    bool isBehind() const;
    void watchIfBehind();
    void checkStall();
    std::optional<std::uint64_t> takenByPage() const;
    void releaseConnection();
    void logInFlightWhenDiscarded(bool lost);
    void cutOffStalledPage();
    void dropOldestFor(std::size_t nextBytes);
    void forget(Entry entry);
    void settleForgotten(std::uint64_t handledThrough, bool restOfThemLost);
    void logDropped();
    void writeNext();
    bool writeCommandsTaken(PageConnection& connection);
    void onWritten(PageConnection& connection, std::uint64_t attachedNumber, boost::beast::error_code error);

    const std::optional<std::string> pageId_;
    // Kept until confirmed, oldest first; the first writtenCount_ went to the attached
    // connection (the last of them possibly still being written).
    std::deque<Entry> kept_;
    std::size_t writtenCount_ = 0;
    std::size_t keptBytes_ = 0;
    std::size_t unwrittenBytes_ = 0;
    std::uint64_t nextNumber_;
    std::deque<Forgotten> forgotten_;

    std::uint64_t commandsTaken_ = 0;          // the page's numbered commands taken, by number
    std::uint64_t commandsTakenConfirmed_ = 0;  // to the attached connection
    std::string commandsTakenText_;             // the confirmation being written

    std::weak_ptr<PageConnection> connection_;
    std::uint64_t attachedNumber_ = 0;  // of connection_; 0 while none is attached
    std::uint64_t connectionsAttached_ = 0;
    bool writing_ = false;
    std::uint64_t writingNumber_ = 0;  // of the message being written; 0: none, or the commands' confirmation
    bool discarded_ = false;
    bool dropping_ = false;  // since the drops were last logged
    std::optional<InFlight> inFlightWhenDiscarded_;

    // While the page is behind, what it had taken once a tick over the last stallLimit of
    // watched time: time the run loop was held (a download holds it) counts for at most
    // two ticks, since nothing could be written meanwhile.
    std::deque<Progress> progress_;
    std::chrono::steady_clock::duration watched_{};
    std::chrono::steady_clock::time_point lastTick_;
    boost::asio::steady_timer stallTimer_;
    bool watching_ = false;
    LostPageMessages dropped_;
};

}  // namespace platform::bridge
