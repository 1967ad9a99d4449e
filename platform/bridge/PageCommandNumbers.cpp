#include "platform/bridge/PageCommandNumbers.h"

#include "platform/bridge/PageLinkNumbers.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

using foundation::consoleLog;

PageCommandNumbers::Verdict PageCommandNumbers::take(const nlohmann::ordered_json& seq) {
    const auto number = PageLinkNumbers::from(seq);
    if (!number || *number == 0) {
        consoleLog("Bridge: refused a page command whose \"seq\" is not a whole number from 1 to " +
                   std::to_string(PageLinkNumbers::largestNumber) + ": it was not run");
        return Verdict::Refused;
    }
    // The page sends in order: what comes again on the same connection is the page's fault,
    // what comes again on a new one is what it had not heard was taken.
    if (*number <= highestOnConnection_) {
        consoleLog("Bridge: ignored the page's command " + std::to_string(*number) +
                   ": the page had sent it or a later one on this connection already");
        return Verdict::RanAlready;
    }
    highestOnConnection_ = *number;
    if (*number <= taken_) return Verdict::RanAlready;
    if (*number > taken_ + 1) {
        consoleLog("Bridge: the page's commands skipped from " + std::to_string(taken_) + " to " +
                   std::to_string(*number) + ": " + std::to_string(*number - taken_ - 1) + " never came");
    }
    taken_ = *number;
    return Verdict::Run;
}

void PageCommandNumbers::connectionStarted() {
    confirmed_ = 0;
    highestOnConnection_ = 0;
}

std::optional<std::string> PageCommandNumbers::confirmationToWrite() {
    if (taken_ <= confirmed_) return std::nullopt;
    confirmed_ = taken_;
    return R"({"type":"taken","through":)" + std::to_string(taken_) + "}";
}

}  // namespace platform::bridge
