#include "platform/bridge/PageOutbox.h"

#include <algorithm>

#include "platform/bridge/LostPageMessages.h"
#include "platform/bridge/PageConnection.h"
#include "platform/bridge/PageLinkNumbers.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

using foundation::consoleLog;

namespace {
constexpr std::string_view lostWhy = "meant for a page that is gone";
constexpr std::string_view unconfirmedWhy = "to a page that went before confirming that it had them";

bool mayGoElsewhere(const PageRoute& route) { return route.anyPage || !route.listener.empty(); }
}  // namespace

PageOutbox::PageOutbox(std::optional<std::string> pageId, boost::asio::any_io_executor executor)
    : pageId_(std::move(pageId)),
      stallWatch_(std::move(executor), PageStallWatch::Probe{
                                           [this] { return isBehind(); },
                                           [this] { return takenByPage(); },
                                           [this] { cutOffStalledPage(); },
                                       }) {}

// Only a write still pending holds the outbox: the run loop ended before it did.
PageOutbox::~PageOutbox() { logInFlightWhenDiscarded(true); }

void PageOutbox::send(std::string message, std::string subject, PageRoute route) {
    send(std::make_shared<const std::string>(std::move(message)), std::move(subject), std::move(route));
}

void PageOutbox::send(std::shared_ptr<const std::string> message, std::string subject, PageRoute route) {
    dropOldestFor(message->size());
    keptBytes_ += message->size();
    unsentBytes_ += message->size();
    kept_.push_back({nextNumber_++, std::move(message), std::move(subject), std::move(route)});
    writeNext();
    watchIfBehind();
}

void PageOutbox::attach(const std::shared_ptr<PageConnection>& connection) {
    connection_ = connection;
    attachedNumber_ = ++connectionsAttached_;
    const auto handled = confirmClaim(connection->handledThrough());
    // Written to an earlier connection and dropped since: the page tells which it had.
    losses_.pageHandled(handled, true);
    sentToConnection_ = 0;
    unsentBytes_ = keptBytes_;
    commands_.connectionStarted();
    losses_.logDropped();
    writeNext();
    watchIfBehind();
}

void PageOutbox::detach(const PageConnection& connection, std::string_view cause) {
    if (connection_.lock().get() != &connection) return;
    if (!cause.empty()) {
        LostPageMessages unconfirmed;  // oldest first
        losses_.addUnconfirmed(unconfirmed);
        for (const auto& message : kept_) unconfirmed.add(message.text->size(), message.subject);
        consoleLog("Bridge: the page's connection ended (" + std::string(cause) + "); " +
                   (unconfirmed.empty() ? std::string("it had confirmed every message")
                                        : "it had not confirmed " + unconfirmed.counted() + unconfirmed.named()));
    }
    releaseConnection();
}

void PageOutbox::releaseConnection() {
    connection_.reset();
    attachedNumber_ = 0;
    stallWatch_.stop();
}

void PageOutbox::confirm(const nlohmann::ordered_json& through) {
    const auto number = PageLinkNumbers::from(through);
    if (!number) {
        consoleLog("Bridge: ignored a confirmation from the page whose number is not a whole number from 0 to " +
                   std::to_string(PageLinkNumbers::largestNumber));
        return;
    }
    confirmClaim(*number);
}

// The page cannot have handled what was never written to it.
std::uint64_t PageOutbox::confirmClaim(std::uint64_t through) {
    if (through > lastWrittenNumber_) {
        consoleLog("Bridge: the page confirmed messages through " + std::to_string(through) +
                   ", but only those through " + std::to_string(lastWrittenNumber_) +
                   " were written to it: a fault of the page; counted through " + std::to_string(lastWrittenNumber_));
        through = lastWrittenNumber_;
    }
    confirmThrough(through);
    return through;
}

void PageOutbox::confirmThrough(std::uint64_t through) {
    while (!kept_.empty() && kept_.front().number <= through) {
        const std::size_t size = kept_.front().text->size();
        if (wentToConnection(0)) {
            --sentToConnection_;
        } else {
            unsentBytes_ -= size;  // written to a connection before this one
        }
        keptBytes_ -= size;
        kept_.pop_front();  // a write still in flight holds its own reference to the text
    }
    losses_.pageHandled(through, false);
    if (keptBytes_ < waitingLimitBytes / 2) losses_.overBound(false);
    // Drops made while the page was connected are told once it has caught up.
    if (kept_.empty()) losses_.logDropped();
}

PageCommandNumbers::Verdict PageOutbox::takeCommand(const nlohmann::ordered_json& seq) {
    const auto verdict = commands_.take(seq);
    if (verdict == PageCommandNumbers::Verdict::Run) writeNext();
    return verdict;
}

// The connection is shut when the outbox goes, so a message being written is cut short too,
// unless the kernel already had all of it: its write's end tells which.
std::vector<PassedOnMessage> PageOutbox::discard() {
    std::vector<PassedOnMessage> passedOn;
    LostPageMessages notWritten;
    LostPageMessages unconfirmed;
    losses_.addUnconfirmed(unconfirmed);
    for (std::size_t index = 0; index < kept_.size(); ++index) {
        auto& message = kept_[index];
        if (mayGoElsewhere(message.route)) {
            passedOn.push_back({message.text, std::move(message.subject), std::move(message.route)});
        } else if (writing_ && writingNumber_ == message.number) {
            inFlightWhenDiscarded_ = InFlight{message.text->size(), message.subject};
        } else if (wentToConnection(index)) {
            unconfirmed.add(message.text->size(), message.subject);
        } else {
            notWritten.add(message.text->size(), message.subject);
        }
    }
    losses_.logDropped();
    notWritten.logAndClear("lost", lostWhy);
    unconfirmed.logAndClear("wrote", unconfirmedWhy);
    kept_.clear();
    losses_.forgetUnconfirmed();
    sentToConnection_ = 0;
    keptBytes_ = 0;
    unsentBytes_ = 0;
    discarded_ = true;
    releaseConnection();
    return passedOn;
}

bool PageOutbox::isBehind() const { return attachedNumber_ != 0 && unsentBytes_ > lagLimitBytes / 2; }

void PageOutbox::watchIfBehind() {
    if (attachedNumber_ != 0 && unsentBytes_ > lagLimitBytes) stallWatch_.start();
}

std::optional<std::uint64_t> PageOutbox::takenByPage() const {
    const auto connection = connection_.lock();
    return connection ? connection->bytesTakenByPage() : std::nullopt;
}

// A closing handshake would wait behind the write that the page does not read: the socket is
// shut at once. What the page had not confirmed waits here for it to connect again.
void PageOutbox::cutOffStalledPage() {
    if (auto connection = connection_.lock()) {
        detach(*connection, "it took nothing in " + std::to_string(PageStallWatch::stallLimit.count()) +
                                " s while " + std::to_string(unsentBytes_) + " bytes waited to be written to it");
        connection->abort();
    }
}

void PageOutbox::dropOldestFor(std::size_t nextBytes) {
    while (keptBytes_ + nextBytes > waitingLimitBytes && !kept_.empty()) {
        losses_.overBound(true);
        KeptMessage oldest = std::move(kept_.front());
        kept_.pop_front();
        const std::size_t size = oldest.text->size();
        keptBytes_ -= size;
        if (wentToConnection(0)) {
            --sentToConnection_;
            losses_.droppedWritten(oldest.number, size, std::move(oldest.subject));
        } else {
            unsentBytes_ -= size;
            losses_.droppedUnwritten(size, oldest.subject);
        }
    }
}

void PageOutbox::writeNext() {
    if (writing_ || discarded_) return;
    auto connection = connection_.lock();
    if (!connection) return;
    if (writeCommandsTaken(*connection)) return;
    if (sentToConnection_ >= kept_.size()) return;
    const auto& message = kept_[sentToConnection_++];
    unsentBytes_ -= message.text->size();
    lastWrittenNumber_ = std::max(lastWrittenNumber_, message.number);
    writing_ = true;
    writingNumber_ = message.number;
    connection->write(
        "[" + std::to_string(message.number) + ",", message.text, "]",
        [self = shared_from_this(), connection, attached = attachedNumber_](boost::beast::error_code error) {
            self->onWritten(*connection, attached, error);
        });
}

// The page keeps each command until it hears that it was taken; one line tells it about all
// of them so far.
bool PageOutbox::writeCommandsTaken(PageConnection& connection) {
    auto confirmation = commands_.confirmationToWrite();
    if (!confirmation) return false;
    writing_ = true;
    writingNumber_ = 0;
    connection.write(std::move(*confirmation), nullptr, "",
                     [self = shared_from_this(), connection = connection.shared_from_this(),
                      attached = attachedNumber_](boost::beast::error_code error) {
                         self->onWritten(*connection, attached, error);
                     });
    return true;
}

// A message whose write failed stays kept, for the page's next connection.
void PageOutbox::onWritten(PageConnection& connection, std::uint64_t attached, boost::beast::error_code error) {
    writing_ = false;
    writingNumber_ = 0;
    if (discarded_) {
        logInFlightWhenDiscarded(static_cast<bool>(error));
        return;
    }
    if (error && attached == attachedNumber_) {
        detach(connection, "a write to it failed: " + error.message());
        connection.abort();
    }
    if (!error && sentToConnection_ == kept_.size()) losses_.logDropped();
    writeNext();
    watchIfBehind();
}

// The message that was being written when the page went: lost if its write failed (or never
// ended), else written to a page that did not confirm it.
void PageOutbox::logInFlightWhenDiscarded(bool lost) {
    if (!inFlightWhenDiscarded_) return;
    LostPageMessages message;
    message.add(inFlightWhenDiscarded_->bytes, inFlightWhenDiscarded_->subject);
    if (lost) {
        message.logAndClear("lost", lostWhy);
    } else {
        message.logAndClear("wrote", unconfirmedWhy);
    }
    inFlightWhenDiscarded_.reset();
}

}  // namespace platform::bridge
