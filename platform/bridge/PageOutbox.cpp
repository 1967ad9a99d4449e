#include "platform/bridge/PageOutbox.h"

#include <iterator>

#include "platform/bridge/PageConnection.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

using foundation::consoleLog;

PageOutbox::PageOutbox(std::optional<std::string> pageId) : pageId_(std::move(pageId)) {}

void PageOutbox::send(std::string message) {
    if (isLagging(message.size())) cutOffLaggingPage(message.size());
    dropOldestFor(message.size());
    queuedBytes_ += message.size();
    if (attachedNumber_ != 0) backlogBytes_ += message.size();
    queue_.push_back({std::move(message), attachedNumber_});
    writeNext();
}

// One message behind the one being written always fits, however large: only a backlog that
// keeps growing means the page does not read.
bool PageOutbox::isLagging(std::size_t nextBytes) const {
    return attachedNumber_ != 0 && writing_ && backlogBytes_ > 0 && backlogBytes_ + nextBytes > lagLimitBytes;
}

// A closing handshake would wait behind the write that the page does not read: the socket is
// shut at once. What was not written waits here for the page to connect again.
void PageOutbox::cutOffLaggingPage(std::size_t refusedBytes) {
    consoleLog("Bridge: closed a page connection that fell behind: " + std::to_string(queue_.size() + 1) +
               " messages (" + std::to_string(queuedBytes_ + refusedBytes) + " bytes) were waiting for it");
    if (auto connection = connection_.lock()) {
        detach(*connection);
        connection->abort();
    }
}

void PageOutbox::attach(const std::shared_ptr<PageConnection>& connection) {
    connection_ = connection;
    attachedNumber_ = ++connectionsAttached_;
    backlogBytes_ = 0;
    logDropped();
    writeNext();
}

void PageOutbox::detach(const PageConnection& connection) {
    if (connection_.lock().get() != &connection) return;
    connection_.reset();
    attachedNumber_ = 0;
    backlogBytes_ = 0;
}

void PageOutbox::discard() {
    logDropped();
    const std::size_t kept = writing_ ? 1 : 0;  // the buffer of the write in flight is in use
    if (queue_.size() > kept) {
        const std::size_t keptBytes = kept ? queue_.front().text.size() : 0;
        consoleLog("Bridge: " + std::to_string(queue_.size() - kept) + " messages (" +
                   std::to_string(queuedBytes_ - keptBytes) + " bytes) were not delivered to a page that is gone");
        queue_.erase(std::next(queue_.begin(), static_cast<std::ptrdiff_t>(kept)), queue_.end());
        queuedBytes_ = keptBytes;
    }
    connection_.reset();
    attachedNumber_ = 0;
    backlogBytes_ = 0;
}

void PageOutbox::dropOldestFor(std::size_t nextBytes) {
    const std::size_t first = writing_ ? 1 : 0;
    while (queuedBytes_ + nextBytes > waitingLimitBytes && queue_.size() > first) {
        const auto oldest = std::next(queue_.begin(), static_cast<std::ptrdiff_t>(first));
        const std::size_t size = oldest->text.size();
        if (oldest->connection != 0 && oldest->connection == attachedNumber_) backlogBytes_ -= size;
        queuedBytes_ -= size;
        queue_.erase(oldest);
        if (droppedMessages_++ == 0) {
            consoleLog("Bridge: more than " + std::to_string(waitingLimitBytes) +
                       " bytes wait for the page: dropping the oldest messages");
        }
        droppedBytes_ += size;
    }
}

void PageOutbox::logDropped() {
    if (droppedMessages_ == 0) return;
    consoleLog("Bridge: dropped " + std::to_string(droppedMessages_) + " messages (" + std::to_string(droppedBytes_) +
               " bytes) meant for the page: more than " + std::to_string(waitingLimitBytes) + " bytes waited for it");
    droppedMessages_ = 0;
    droppedBytes_ = 0;
}

void PageOutbox::writeNext() {
    if (writing_ || queue_.empty()) return;
    auto connection = connection_.lock();
    if (!connection) return;
    writing_ = true;
    const auto& front = queue_.front();
    if (front.connection != 0 && front.connection == attachedNumber_) backlogBytes_ -= front.text.size();
    connection->write(front.text, [self = shared_from_this(), connection](boost::beast::error_code error) {
        self->onWritten(*connection, error);
    });
}

// A message whose write failed was not written: it stays first, for the next connection.
void PageOutbox::onWritten(PageConnection& connection, boost::beast::error_code error) {
    writing_ = false;
    if (error) {
        detach(connection);
        connection.abort();
    } else {
        queuedBytes_ -= queue_.front().text.size();
        queue_.pop_front();
        // Drops made while the page was connected are told once it has caught up.
        if (queue_.empty()) logDropped();
    }
    writeNext();
}

}  // namespace platform::bridge
