/*
 * Checks small foundation values: MD5 digests against known results, a date formatter with
 * twelve-hour and quoted patterns, a timer repeating on a running main loop, strict UTF-8
 * validation at every alignment, and a property wrapper read while another thread writes it. Each
 * test stands alone, and only the timer test needs a main loop thread.
 */
#include <atomic>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AtomicProperty.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Md5.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/Utf8.h"
#include "tests/support/MainLoopThread.h"

using namespace platform::foundation;

TEST(Md5, KnownDigests) {
    EXPECT_EQ(Md5::lowerHex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5::lowerHex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5::upperHex("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // A string with an embedded NUL is passed as a string_view of explicit length; the inequality
    // below shows the bytes after the NUL are hashed and not cut off at it.
    EXPECT_EQ(Md5::digest(std::string_view("a\0b", 3)), Md5::digest(std::string_view("a\0b", 3)));
    EXPECT_NE(Md5::lowerHex(std::string_view("a\0b", 3)), Md5::lowerHex("a"));
}

namespace {

// Builds a time point from local calendar fields through mktime; tm_isdst of -1 lets the C library
// decide whether daylight saving applies, so the hour given is the local wall-clock hour.
std::chrono::system_clock::time_point localMoment(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

TEST(DateFormatter, TwelveHourPatternInLocalTime) {
    DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd hh:mm:ss");
    struct Case {
        int hour;
        const char* expected;
    };
    // hh is the twelve-hour field: 15 and 3 both print 03, while midnight (0) and noon (12) both
    // print 12.
    for (const auto& c : {Case{15, "2024-03-07 03:15:09"}, Case{3, "2024-03-07 03:15:09"},
                          Case{0, "2024-03-07 12:15:09"}, Case{12, "2024-03-07 12:15:09"}}) {
        EXPECT_EQ(formatter.stringFromDate(localMoment(2024, 3, 7, c.hour, 15, 9)), c.expected) << c.hour;
    }
    // Quoted text is copied literally, a doubled quote inside it gives one apostrophe, and a gives
    // the day-half marker, here PM for 15:00.
    formatter.setDateFormat("HH 'o''clock' a");
    EXPECT_EQ(formatter.stringFromDate(localMoment(2024, 3, 7, 15, 0, 0)), "15 o'clock PM");
}

TEST(Timer, RepeatsOnTheMainLoopUntilInvalidatedEvenWhenNobodyHoldsIt) {
    tavio::test::MainLoopThread loop;
    std::atomic<int> fired{0};
    std::atomic<bool> onMain{true};
    Timer::scheduledTimer(std::chrono::milliseconds(5), true, [&](Timer& timer) {
        onMain = onMain && platform::dispatch::MainQueue::shared().isMainThread();
        if (++fired == 3) timer.invalidate();
    });
    // The one-shot timer's handle is kept so that its validity can be checked after it has fired.
    const auto once = Timer::scheduledTimer(std::chrono::milliseconds(1), false, [&](Timer&) {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The extra wait leaves room for a fourth firing had invalidate not stopped the timer, which
    // is what makes the exact count of 3 meaningful.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    loop.drain();
    EXPECT_EQ(fired.load(), 3);
    EXPECT_TRUE(onMain.load());
    EXPECT_FALSE(once->isValid()) << "a one-shot timer is spent once it has fired";
}

// Each case is also checked after ASCII runs of 0 to 15 bytes, so that it falls at every place
// of the eight-byte ASCII skip and across its end.
TEST(Utf8, IsStrictWhereverTheSequenceFalls) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain ascii", true},
        {"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true},
        {"\x80", false},              // a continuation byte alone
        {"\xc0\xaf", false},          // overlong "/"
        {"\xc1\xbf", false},          // overlong
        {"\xe0\x9f\xbf", false},      // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", false},  // overlong four-byte form
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\xe4\xbd", false},          // cut off at the end
        {"\xf0\x9f\x98", false},
        {"\xc3(", false},             // a lead byte without its continuation
    };
    for (const auto& [bytes, valid] : cases) {
        for (std::size_t lead = 0; lead < 16; ++lead) {
            const std::string text = std::string(lead, 'a') + bytes;
            EXPECT_EQ(platform::foundation::Utf8::isValid(text), valid) << lead << " ASCII bytes, then case " << bytes;
            // Appending ASCII after each case shows that a bad sequence is not accepted because
            // valid text follows it, and that a good one is not spoiled by it.
            EXPECT_EQ(platform::foundation::Utf8::isValid(text + "tail of ascii"), valid) << lead;
        }
    }
}

// Pointers and optionals are read without the lock while empty: emptying and filling again must
// still show at once, and a reader racing a writer gets one whole value or the other.
TEST(AtomicProperty, ReadersGetTheOldOrTheNewValueWholeAndSeeEmptinessAtOnce) {
    platform::foundation::AtomicProperty<std::shared_ptr<const std::string>> pointer;
    platform::foundation::AtomicProperty<std::optional<std::string>> text;
    EXPECT_EQ(pointer.get(), nullptr);
    EXPECT_EQ(text.get(), std::nullopt);
    for (int round = 0; round < 2; ++round) {
        pointer.set(std::make_shared<const std::string>("set"));
        text.set("set");
        EXPECT_EQ(*pointer.get(), "set");
        EXPECT_EQ(text.get(), "set");
        pointer.set(nullptr);
        text.set(std::nullopt);
        EXPECT_EQ(pointer.get(), nullptr);
        EXPECT_EQ(text.get(), std::nullopt);
    }

    // The writer cycles through empty, the 8-byte text and the 4096-byte text (i = 0 empty, 1
    // short, 2 long); a reader seeing a mix of the two texts would fail the comparison.
    const std::string shortText(8, 's');
    const std::string longText(4096, 'l');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) text.set(i % 3 == 0 ? std::nullopt : std::optional(i % 3 == 1 ? shortText : longText));
        done = true;
    });
    while (!done) {
        const auto seen = text.get();
        if (seen) ASSERT_TRUE(*seen == shortText || *seen == longText);
    }
    writer.join();

    // The copy must carry the current value: the writer's last set was i = 19999, and 19999 % 3 ==
    // 1 gives the short text.
    platform::foundation::AtomicProperty<std::optional<std::string>> copy(text);
    EXPECT_EQ(copy.get(), text.get());
}
