/*
 * Keeps the tally of one outbox's messages dropped past its bound. Drops made before writing count
 * as lost at once. Drops made after writing are held by number until the page's handled-through
 * mark tells whether it had them.
 */
#include "platform/bridge/PageLossLog.h"

#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

PageLossLog::PageLossLog(std::size_t waitingLimitBytes) : waitingLimitBytes_(waitingLimitBytes) {}

// Nothing is lost by this alone: what was written may still be confirmed.
void PageLossLog::overBound(bool over) {
    // Logs only on a change from false to true, so a run of drops gives one line until
    // overBound(false) resets the flag.
    if (over && !overBound_) {
        foundation::consoleLog("Bridge: more than " + std::to_string(waitingLimitBytes_) +
                               " bytes wait for the page to confirm them; the oldest are no longer kept for it");
    }
    overBound_ = over;
}

void PageLossLog::droppedUnwritten(std::size_t bytes, const std::string& subject) { dropped_.add(bytes, subject); }

void PageLossLog::droppedWritten(std::uint64_t number, std::size_t bytes, std::string subject) {
    droppedWritten_.push_back({number, bytes, std::move(subject)});
    // Memory stays bounded: the 4097th entry pushes the oldest into the lost tally.
    if (droppedWritten_.size() > rememberedUnconfirmed) {
        dropped_.add(droppedWritten_.front().bytes, droppedWritten_.front().subject);
        droppedWritten_.pop_front();
    }
}

void PageLossLog::pageHandled(std::uint64_t through, bool restLost) {
    while (!droppedWritten_.empty() && droppedWritten_.front().number <= through) droppedWritten_.pop_front();
    if (!restLost) return;
    for (const auto& message : droppedWritten_) dropped_.add(message.bytes, message.subject);
    droppedWritten_.clear();
}

void PageLossLog::logDropped() {
    dropped_.logAndClear("dropped", "meant for the page: more than " + std::to_string(waitingLimitBytes_) +
                                        " bytes waited for it");
}

void PageLossLog::addUnconfirmed(LostPageMessages& unconfirmed) const {
    for (const auto& message : droppedWritten_) unconfirmed.add(message.bytes, message.subject);
}

void PageLossLog::forgetUnconfirmed() { droppedWritten_.clear(); }

}  // namespace platform::bridge
