#include "platform/bridge/PageOutbox.h"

#include <algorithm>

#include "platform/bridge/PageConnection.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

using foundation::consoleLog;

namespace {
constexpr std::string_view lostWhy = "meant for a page that is gone";
constexpr std::string_view unconfirmedWhy = "to a page that went before confirming that it had them";
}  // namespace

PageOutbox::PageOutbox(std::optional<std::string> pageId, std::uint64_t firstNumber,
                       boost::asio::any_io_executor executor)
    : pageId_(std::move(pageId)), nextNumber_(std::max<std::uint64_t>(firstNumber, 1)), stallTimer_(std::move(executor)) {}

// Only a write still pending holds the outbox: the run loop ended before it did.
PageOutbox::~PageOutbox() { logInFlightWhenDiscarded(true); }

void PageOutbox::send(std::string message, std::string subject) {
    dropOldestFor(message.size());
    keptBytes_ += message.size();
    unwrittenBytes_ += message.size();
    kept_.push_back({nextNumber_++, std::make_shared<const std::string>(std::move(message)), std::move(subject)});
    writeNext();
    watchIfBehind();
}

void PageOutbox::attach(const std::shared_ptr<PageConnection>& connection) {
    connection_ = connection;
    attachedNumber_ = ++connectionsAttached_;
    const auto handled = connection->handledThrough();
    confirm(handled);
    // Written to an earlier connection and dropped since: the page tells which it had.
    settleForgotten(handled, true);
    writtenCount_ = 0;
    unwrittenBytes_ = keptBytes_;
    commandsTakenConfirmed_ = 0;
    logDropped();
    writeNext();
    watchIfBehind();
}

void PageOutbox::detach(const PageConnection& connection, std::string_view cause) {
    if (connection_.lock().get() != &connection) return;
    if (!cause.empty()) {
        LostPageMessages unconfirmed;  // oldest first
        for (const auto& entry : forgotten_) unconfirmed.add(entry.bytes, entry.subject);
        for (const auto& entry : kept_) unconfirmed.add(entry.text->size(), entry.subject);
        consoleLog("Bridge: the page's connection ended (" + std::string(cause) + "); " +
                   (unconfirmed.empty() ? std::string("it had confirmed every message")
                                        : "it had not confirmed " + unconfirmed.counted() + unconfirmed.named()));
    }
    releaseConnection();
}

void PageOutbox::releaseConnection() {
    connection_.reset();
    attachedNumber_ = 0;
    stallTimer_.cancel();
    watching_ = false;
}

void PageOutbox::confirm(std::uint64_t through) {
    through = std::min(through, nextNumber_ - 1);
    while (!kept_.empty() && kept_.front().number <= through) {
        const std::size_t size = kept_.front().text->size();
        if (writtenCount_ > 0) {
            --writtenCount_;
        } else {
            unwrittenBytes_ -= size;  // the page claims what was never written: believe it
        }
        keptBytes_ -= size;
        kept_.pop_front();  // a write still in flight holds its own reference to the text
    }
    settleForgotten(through, false);
    // Drops made while the page was connected are told once it has caught up.
    if (kept_.empty()) logDropped();
}

bool PageOutbox::takeCommand(std::uint64_t number) {
    if (number <= commandsTaken_) return false;
    commandsTaken_ = number;
    writeNext();
    return true;
}

// The connection is shut when the outbox goes, so a message being written is cut short too,
// unless the kernel already had all of it: its write's end tells which.
void PageOutbox::discard() {
    LostPageMessages notWritten;
    LostPageMessages unconfirmed;
    for (const auto& entry : forgotten_) unconfirmed.add(entry.bytes, entry.subject);
    for (std::size_t index = 0; index < kept_.size(); ++index) {
        const auto& entry = kept_[index];
        const bool beingWritten = writing_ && writingNumber_ == entry.number;
        if (beingWritten) {
            inFlightWhenDiscarded_ = InFlight{entry.text->size(), entry.subject};
        } else if (index < writtenCount_) {
            unconfirmed.add(entry.text->size(), entry.subject);
        } else {
            notWritten.add(entry.text->size(), entry.subject);
        }
    }
    logDropped();
    notWritten.logAndClear("lost", lostWhy);
    unconfirmed.logAndClear("wrote", unconfirmedWhy);
    kept_.clear();
    forgotten_.clear();
    writtenCount_ = 0;
    keptBytes_ = 0;
    unwrittenBytes_ = 0;
    discarded_ = true;
    releaseConnection();
}

bool PageOutbox::isBehind() const { return attachedNumber_ != 0 && unwrittenBytes_ > lagLimitBytes / 2; }

void PageOutbox::watchIfBehind() {
    if (watching_ || attachedNumber_ == 0 || unwrittenBytes_ <= lagLimitBytes) return;
    watching_ = true;
    progress_.clear();
    watched_ = {};
    checkStall();
}

// Once a tick while the page is behind: a page that took nothing in the last stallLimit of
// time in which something could be written to it has stopped reading. A page that takes
// anything, however slowly, is still reading. Where the kernel does not tell what the page
// took, nothing tells a stall.
void PageOutbox::checkStall() {
    const auto taken = takenByPage();
    if (!isBehind() || !taken) {
        watching_ = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!progress_.empty()) {
        watched_ += std::min<std::chrono::steady_clock::duration>(now - lastTick_, 2 * stallTick);
    }
    lastTick_ = now;
    progress_.push_back({watched_, *taken});
    while (progress_.size() > 1 && watched_ - progress_[1].at >= stallLimit) progress_.pop_front();
    const auto& oldest = progress_.front();
    if (watched_ - oldest.at >= stallLimit && *taken == oldest.taken) {
        watching_ = false;
        cutOffStalledPage();
        return;
    }
    stallTimer_.expires_after(stallTick);
    stallTimer_.async_wait([weakSelf = weak_from_this()](boost::system::error_code error) {
        auto self = weakSelf.lock();
        if (self && !error && self->watching_) self->checkStall();
    });
}

std::optional<std::uint64_t> PageOutbox::takenByPage() const {
    const auto connection = connection_.lock();
    return connection ? connection->bytesTakenByPage() : std::nullopt;
}

// A closing handshake would wait behind the write that the page does not read: the socket is
// shut at once. What the page had not confirmed waits here for it to connect again.
void PageOutbox::cutOffStalledPage() {
    if (auto connection = connection_.lock()) {
        detach(*connection, "it took nothing in " + std::to_string(stallLimit.count()) + " s while " +
                                std::to_string(unwrittenBytes_) + " bytes waited to be written to it");
        connection->abort();
    }
}

void PageOutbox::dropOldestFor(std::size_t nextBytes) {
    while (keptBytes_ + nextBytes > waitingLimitBytes && !kept_.empty()) {
        if (!dropping_) {
            consoleLog("Bridge: more than " + std::to_string(waitingLimitBytes) +
                       " bytes wait for the page: dropping the oldest messages");
            dropping_ = true;
        }
        Entry oldest = std::move(kept_.front());
        kept_.pop_front();
        const std::size_t size = oldest.text->size();
        keptBytes_ -= size;
        if (writtenCount_ > 0) {
            --writtenCount_;
            forget(std::move(oldest));
        } else {
            unwrittenBytes_ -= size;
            dropped_.add(size, oldest.subject);
        }
    }
}

// Written, but the page has not said that it had it: lost only if it tells otherwise.
void PageOutbox::forget(Entry entry) {
    forgotten_.push_back({entry.number, entry.text->size(), std::move(entry.subject)});
    if (forgotten_.size() > rememberedUnconfirmed) {
        dropped_.add(forgotten_.front().bytes, forgotten_.front().subject);
        forgotten_.pop_front();
    }
}

void PageOutbox::settleForgotten(std::uint64_t handledThrough, bool restOfThemLost) {
    while (!forgotten_.empty() && forgotten_.front().number <= handledThrough) forgotten_.pop_front();
    if (!restOfThemLost) return;
    for (const auto& entry : forgotten_) dropped_.add(entry.bytes, entry.subject);
    forgotten_.clear();
}

void PageOutbox::logDropped() {
    dropping_ = false;
    dropped_.logAndClear("dropped", "meant for the page: more than " + std::to_string(waitingLimitBytes) +
                                        " bytes waited for it");
}

void PageOutbox::writeNext() {
    if (writing_ || discarded_) return;
    auto connection = connection_.lock();
    if (!connection) return;
    if (writeCommandsTaken(*connection)) return;
    if (writtenCount_ >= kept_.size()) return;
    const auto& entry = kept_[writtenCount_++];
    unwrittenBytes_ -= entry.text->size();
    writing_ = true;
    writingNumber_ = entry.number;
    connection->write(
        "[" + std::to_string(entry.number) + ",", entry.text, "]",
        [self = shared_from_this(), connection, attached = attachedNumber_](boost::beast::error_code error) {
            self->onWritten(*connection, attached, error);
        });
}

// The page keeps each command until it hears that it was taken; one line tells it about all
// of them so far.
bool PageOutbox::writeCommandsTaken(PageConnection& connection) {
    if (commandsTaken_ <= commandsTakenConfirmed_) return false;
    commandsTakenConfirmed_ = commandsTaken_;
    writing_ = true;
    writingNumber_ = 0;
    connection.write(R"({"type":"taken","through":)" + std::to_string(commandsTaken_) + "}", nullptr, "",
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
    if (!error && writtenCount_ == kept_.size()) logDropped();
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
