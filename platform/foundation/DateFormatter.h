#pragma once

#include <chrono>
#include <string>

namespace platform::foundation {

// Formats moments in the local time zone with a Unicode date pattern. Understood letters:
// y (yyyy four digits, yy two), M, d, H (0-23), h (1-12), m, s, a (AM/PM); a doubled letter
// pads to two digits; text in single quotes and any other character is copied.
class DateFormatter {
public:
    void setDateFormat(std::string pattern) { pattern_ = std::move(pattern); }
    const std::string& dateFormat() const { return pattern_; }

    std::string stringFromDate(std::chrono::system_clock::time_point date) const;

private:
    std::string pattern_;
};

}  // namespace platform::foundation
