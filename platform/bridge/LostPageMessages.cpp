/*
 * Tallies messages the page will not get, with their total bytes and up to kNamedSubjects distinct
 * subjects and their repeat counts, then formats them into one log line. add() only collects;
 * line() joins counted() and named(), and logAndClear() logs that line once something was lost and
 * then resets every tally.
 */
#include "platform/bridge/LostPageMessages.h"

#include <algorithm>

#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

void LostPageMessages::add(std::size_t bytes, std::string_view subject) {
    ++messages_;
    bytes_ += bytes;
    // A message without a subject is only counted in unnamed_, never listed.
    if (subject.empty()) {
        ++unnamed_;
        return;
    }
    const auto known = std::find_if(subjects_.begin(), subjects_.end(),
                                    [subject](const auto& entry) { return entry.first == subject; });
    if (known != subjects_.end()) {
        ++known->second;
    } else if (subjects_.size() < kNamedSubjects) {
        subjects_.emplace_back(subject, 1);
    } else {
        ++unnamed_;
    }
}

std::string LostPageMessages::counted() const {
    return std::to_string(messages_) + (messages_ == 1 ? " message (" : " messages (") + std::to_string(bytes_) +
           " bytes)";
}

std::string LostPageMessages::named() const {
    std::string text;
    // With no named subject this returns nothing, even when unnamed_ is above zero.
    if (subjects_.empty()) return text;
    const char* separator = ": ";
    for (const auto& [subject, count] : subjects_) {
        text.append(separator).append(subject);
        if (count > 1) text.append(" (").append(std::to_string(count)).append(" times)");
        separator = ", ";
    }
    if (unnamed_ > 0) text.append(", ").append(std::to_string(unnamed_)).append(" more");
    return text;
}

std::string LostPageMessages::line(std::string_view verb, std::string_view why) const {
    std::string text = "Bridge: ";
    text.append(verb).append(" ").append(counted()).append(" ").append(why);
    return text + named();
}

void LostPageMessages::logAndClear(std::string_view verb, std::string_view why) {
    if (empty()) return;
    foundation::consoleLog(line(verb, why));
    *this = LostPageMessages();
}

}  // namespace platform::bridge
