#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::bridge {

// Messages meant for the page that it will not get, told in one log line: how many, how many
// bytes, and what they were (the topic and messageId of a pushed message, a banner, the
// callback of a result), the same subject counted once with how often it came.
class LostPageMessages {
public:
    // Distinct subjects named in one line; the rest are only counted.
    static constexpr std::size_t kNamedSubjects = 16;

    void add(std::size_t bytes, std::string_view subject);
    bool empty() const { return messages_ == 0; }
    std::size_t messages() const { return messages_; }
    std::size_t bytes() const { return bytes_; }

    // "2 messages (41943208 bytes)"
    std::string counted() const;
    // ": <subject>, <subject> (3 times), 1 more", or nothing when no subject is known.
    std::string named() const;
    // "Bridge: <verb> 2 messages (41943208 bytes) <why>: <subject>, <subject> (3 times), 1 more",
    // without the subjects when none is known.
    std::string line(std::string_view verb, std::string_view why) const;
    // Logs line() when something was lost, and starts over.
    void logAndClear(std::string_view verb, std::string_view why);

private:
    std::size_t messages_ = 0;
    std::size_t bytes_ = 0;
    std::vector<std::pair<std::string, std::size_t>> subjects_;  // first seen first, with counts
    std::size_t unnamed_ = 0;  // messages past kNamedSubjects distinct subjects, or without one
};

}  // namespace platform::bridge
