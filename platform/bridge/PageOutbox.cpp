#include "platform/bridge/PageOutbox.h"

#include <algorithm>
#include <iterator>

#include "platform/bridge/PageConnection.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

using foundation::consoleLog;

PageOutbox::PageOutbox(std::optional<std::string> pageId, boost::asio::any_io_executor executor)
    : pageId_(std::move(pageId)), stallTimer_(std::move(executor)) {}

// Only a write still pending holds the outbox: the run loop ended before it did.
PageOutbox::~PageOutbox() {
    if (discarded_ && writing_) logLostInFlight();
}

void PageOutbox::send(std::string message, std::string subject) {
    dropOldestFor(message.size());
    queuedBytes_ += message.size();
    if (attachedNumber_ != 0) backlogBytes_ += message.size();
    queue_.push_back({std::move(message), std::move(subject), attachedNumber_});
    writeNext();
    lagChanged();
}

// One message behind the one being written always fits, however large.
bool PageOutbox::isLagging() const {
    return attachedNumber_ != 0 && writing_ && backlogBytes_ > lagLimitBytes;
}

// A lagging page sends no more requests until it catches up, and is watched for a stall.
void PageOutbox::lagChanged() {
    const bool lagging = isLagging();
    if (lagging != readingPaused_) {
        readingPaused_ = lagging;
        if (auto connection = connection_.lock()) connection->pauseReading(lagging);
    }
    if (lagging && !watching_) {
        watching_ = true;
        progress_.clear();
        checkStall();
    }
}

// Still well behind: the watch goes on while the backlog hovers around the limit, as it does
// when a page takes one message now and then.
bool PageOutbox::isBehind() const {
    return attachedNumber_ != 0 && writing_ && backlogBytes_ > lagLimitBytes / 2;
}

// Once a tick while the page is behind: a page that took less than a frame in the last
// stallLimit has stopped reading, though its browser may still trickle a few bytes in. A slow
// page takes each large message in frames.
void PageOutbox::checkStall() {
    if (!isBehind()) {
        watching_ = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    progress_.push_back({now, writtenBytes_});
    while (progress_.size() > 1 && now - progress_[1].at >= stallLimit) progress_.pop_front();
    const auto& oldest = progress_.front();
    if (now - oldest.at >= stallLimit && writtenBytes_ - oldest.written < leastProgressBytes) {
        watching_ = false;
        cutOffStalledPage(writtenBytes_ - oldest.written);
        return;
    }
    stallTimer_.expires_after(stallTick);
    stallTimer_.async_wait([weakSelf = weak_from_this()](boost::system::error_code error) {
        auto self = weakSelf.lock();
        if (self && !error && self->watching_) self->checkStall();
    });
}

// A closing handshake would wait behind the write that the page does not read: the socket is
// shut at once. What was not written waits here for the page to connect again.
void PageOutbox::cutOffStalledPage(std::uint64_t taken) {
    consoleLog("Bridge: closed a page connection that fell behind: " + std::to_string(queue_.size()) +
               " messages (" + std::to_string(queuedBytes_) + " bytes) were waiting for it, and it took " +
               std::to_string(taken) + " bytes in " + std::to_string(stallLimit.count()) + " s");
    if (auto connection = connection_.lock()) {
        detach(*connection);
        connection->abort();
    }
}

void PageOutbox::attach(const std::shared_ptr<PageConnection>& connection) {
    connection_ = connection;
    attachedNumber_ = ++connectionsAttached_;
    backlogBytes_ = 0;
    readingPaused_ = false;
    logDropped();
    writeNext();
}

void PageOutbox::detach(const PageConnection& connection) {
    if (connection_.lock().get() != &connection) return;
    connection_.reset();
    attachedNumber_ = 0;
    backlogBytes_ = 0;
    readingPaused_ = false;
    stallTimer_.cancel();
    watching_ = false;
}

// The connection is shut when the outbox goes, so a message being written is cut short too,
// unless the kernel already had all of it: its write's end tells which.
void PageOutbox::discard() {
    logDropped();
    const std::size_t inFlight = writing_ ? std::min<std::size_t>(1, queue_.size()) : 0;
    const auto notWritten = std::next(queue_.begin(), static_cast<std::ptrdiff_t>(inFlight));
    LostPageMessages undelivered;
    for (auto entry = notWritten; entry != queue_.end(); ++entry) undelivered.add(entry->text.size(), entry->subject);
    undelivered.logAndClear("lost", "meant for a page that is gone");
    // The buffer of a write in flight stays in use until the write ends.
    queue_.erase(notWritten, queue_.end());
    queuedBytes_ = queue_.empty() ? 0 : queue_.front().text.size();
    discarded_ = true;
    connection_.reset();
    attachedNumber_ = 0;
    backlogBytes_ = 0;
    stallTimer_.cancel();
    watching_ = false;
}

void PageOutbox::dropOldestFor(std::size_t nextBytes) {
    const std::size_t first = writing_ ? 1 : 0;
    while (queuedBytes_ + nextBytes > waitingLimitBytes && queue_.size() > first) {
        const auto oldest = std::next(queue_.begin(), static_cast<std::ptrdiff_t>(first));
        const std::size_t size = oldest->text.size();
        if (oldest->connection != 0 && oldest->connection == attachedNumber_) backlogBytes_ -= size;
        queuedBytes_ -= size;
        if (dropped_.empty()) {
            consoleLog("Bridge: more than " + std::to_string(waitingLimitBytes) +
                       " bytes wait for the page: dropping the oldest messages");
        }
        dropped_.add(size, oldest->subject);
        queue_.erase(oldest);
    }
}

void PageOutbox::logDropped() {
    dropped_.logAndClear("dropped", "meant for the page: more than " + std::to_string(waitingLimitBytes) +
                                        " bytes waited for it");
}

void PageOutbox::logLostInFlight() {
    if (queue_.empty()) return;
    LostPageMessages lost;
    lost.add(queue_.front().text.size(), queue_.front().subject);
    lost.logAndClear("lost", "meant for a page that is gone");
}

void PageOutbox::writeNext() {
    if (writing_ || discarded_ || queue_.empty()) return;
    auto connection = connection_.lock();
    if (!connection) return;
    writing_ = true;
    const auto& front = queue_.front();
    if (front.connection != 0 && front.connection == attachedNumber_) backlogBytes_ -= front.text.size();
    const std::weak_ptr<PageOutbox> weakSelf = weak_from_this();
    connection->write(
        front.text,
        [weakSelf](std::size_t bytes) {
            if (auto self = weakSelf.lock()) self->writtenBytes_ += bytes;
        },
        [self = shared_from_this(), connection](boost::beast::error_code error) { self->onWritten(*connection, error); });
    lagChanged();
}

// A message whose write failed was not written: it stays first, for the next connection.
void PageOutbox::onWritten(PageConnection& connection, boost::beast::error_code error) {
    writing_ = false;
    if (discarded_) {
        if (error) logLostInFlight();
        queue_.clear();
        queuedBytes_ = 0;
        return;
    }
    if (error) {
        detach(connection);
        connection.abort();
    } else if (!queue_.empty()) {
        queuedBytes_ -= queue_.front().text.size();
        queue_.pop_front();
        // Drops made while the page was connected are told once it has caught up.
        if (queue_.empty()) logDropped();
    }
    writeNext();
    lagChanged();
}

}  // namespace platform::bridge
