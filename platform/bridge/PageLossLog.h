#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/bridge/LostPageMessages.h"

namespace platform::bridge {

// What one page load's outbox let go before the page confirmed it, told in the log only once it
// is known that the page will not get it. A message dropped before it was written is lost; one
// dropped after it was written may have reached the page, and is remembered without its text
// until the page tells whether it had it. Main thread only.
class PageLossLog {
public:
    // Written and dropped messages remembered until the page tells; older ones count as lost.
    static constexpr std::size_t rememberedUnconfirmed = 4096;

    // waitingLimitBytes: the outbox's bound, named in the lines.
    explicit PageLossLog(std::size_t waitingLimitBytes);

    // The outbox has gone over its bound, or come back well under it: one line for the first.
    void overBound(bool over);
    void droppedUnwritten(std::size_t bytes, const std::string& subject);
    void droppedWritten(std::uint64_t number, std::size_t bytes, std::string subject);
    // The page has handled everything through this number; with restLost, it has not got the
    // written messages dropped after it.
    void pageHandled(std::uint64_t through, bool restLost);
    // Logs the dropped messages known to be lost, if any.
    void logDropped();
    // The written messages dropped, oldest first: not confirmed.
    void addUnconfirmed(LostPageMessages& unconfirmed) const;
    void forgetUnconfirmed();

private:
    struct DroppedWritten {
        std::uint64_t number;
        std::size_t bytes;
        std::string subject;
    };

    const std::size_t waitingLimitBytes_;
    std::deque<DroppedWritten> droppedWritten_;
    LostPageMessages dropped_;
    bool overBound_ = false;
};

}  // namespace platform::bridge
