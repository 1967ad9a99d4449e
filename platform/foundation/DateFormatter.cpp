/*
 * Turns a moment into text by converting it to the local calendar once, then walking the pattern
 * left to right: quoted runs are copied, each run of one repeated letter becomes one field, and
 * every other character is copied as it stands.
 */
#include "platform/foundation/DateFormatter.h"

#include <ctime>

namespace platform::foundation {

namespace {

// Left-pads with zeros up to width and never truncates: padded(7, 2) gives "07", padded(2024, 2)
// gives "2024".
std::string padded(int value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

bool isPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string field(char letter, std::size_t count, const std::tm& local) {
    switch (letter) {
    case 'y':
        // Only exactly two y's shorten the year: in 2024 "yy" gives "24", while "y" or "yyy" give
        // "2024" and "yyyyy" gives "02024".
        return count == 2 ? padded((local.tm_year + 1900) % 100, 2) : padded(local.tm_year + 1900, count);
    case 'M':
        return padded(local.tm_mon + 1, count);
    case 'd':
        return padded(local.tm_mday, count);
    case 'H':
        return padded(local.tm_hour, count);
    case 'h':
        return padded(local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12, count);
    case 'm':
        return padded(local.tm_min, count);
    case 's':
        return padded(local.tm_sec, count);
    case 'a':
        // The run length is ignored here, so "aa" still yields a single "AM" or "PM".
        return local.tm_hour < 12 ? "AM" : "PM";
    default:
        // An unknown letter is copied as many times as it was repeated, so "QQ" stays "QQ".
        return std::string(count, letter);
    }
}

}  // namespace

std::string DateFormatter::stringFromDate(std::chrono::system_clock::time_point date) const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&seconds, &local);

    std::string text;
    for (std::size_t i = 0; i < pattern_.size();) {
        const char c = pattern_[i];
        if (c == '\'') {
            // Quoted text is copied; a doubled quote, inside or outside, is one quote.
            if (i + 1 < pattern_.size() && pattern_[i + 1] == '\'') {
                text.push_back('\'');
                i += 2;
                continue;
            }
            // An opening quote with no closing one copies the rest of the pattern; for example
            // "'o''clock' h a" at 15:00 gives "o'clock 3 PM", the inner doubled quote becoming one
            // quote.
            for (++i; i < pattern_.size(); ++i) {
                if (pattern_[i] != '\'') {
                    text.push_back(pattern_[i]);
                } else if (i + 1 < pattern_.size() && pattern_[i + 1] == '\'') {
                    text.push_back('\'');
                    ++i;
                } else {
                    break;
                }
            }
            // Steps past the closing quote, or past the end when none was found.
            ++i;
        } else if (isPatternLetter(c)) {
            std::size_t count = 1;
            while (i + count < pattern_.size() && pattern_[i + count] == c) ++count;
            text += field(c, count, local);
            i += count;
        } else {
            text.push_back(c);
            ++i;
        }
    }
    return text;
}

}  // namespace platform::foundation
