/*
 * Tests the static functions of TavioSDK_NotificationsManager against the simulated application
 * and audio services. Scheduled notifications are read back with allNotifications, presented ones
 * from the application, and sounds from the AudioServices::plays record. Each audio check compares
 * only the plays added after a count taken beforehand.
 */
#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/TavioSDK_NotificationsManager.h"
#include "platform/audio/AudioServices.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/TimeZone.h"
#include "platform/uikit/Application.h"

using platform::audio::AudioServices;
using platform::uikit::LocalNotification;
using Manager = TavioSDK_NotificationsManager;
using namespace std::chrono_literals;

namespace {

// Computed once, so every fireDate comparison uses the same instant.
const auto inAnHour = std::chrono::system_clock::now() + 1h;

// Returns the plays recorded after the first count entries; count must not exceed the current
// total.
std::vector<AudioServices::Play> playsSince(std::size_t count) {
    const auto all = AudioServices::plays();
    return {all.begin() + static_cast<std::ptrdiff_t>(count), all.end()};
}

// The Play record that each vibration leaves in AudioServices::plays.
const AudioServices::Play vibration{4095, true, {}};

}  // namespace

// The expected interval is 0 with neither flag, 16 for daily, and 256 for weekly. With both flags
// set it is still 256, so weekly takes precedence. No time zone is set.
TEST(NotificationsManager, LongFormSetsTheFieldsAndTheWeeklyFlagWins) {
    struct Case {
        bool daily;
        bool weekly;
        unsigned interval;
    };
    for (const auto& c : {Case{false, false, 0}, Case{true, false, 16}, Case{false, true, 256}, Case{true, true, 256}}) {
        Manager::cancelAllNotifications();
        Manager::createNotificationWithTitle("title", inAnHour, "button", c.daily, c.weekly);
        const auto all = Manager::allNotifications();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].repeatInterval, c.interval) << c.daily << c.weekly;
        EXPECT_EQ(all[0].alertBody, "title");
        EXPECT_EQ(all[0].alertAction, "button");
        EXPECT_TRUE(all[0].hasAction);
        EXPECT_EQ(all[0].fireDate, inAnHour);
        EXPECT_EQ(all[0].timeZone, std::nullopt);
    }
}

// The short form reuses the title as the action text and sets no repeat.
TEST(NotificationsManager, ShortFormUsesTheTitleAsButtonAndDoesNotRepeat) {
    Manager::createNotificationWithTitle("T", inAnHour);
    const auto all = Manager::allNotifications();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].alertBody, "T");
    EXPECT_EQ(all[0].alertAction, "T");
    EXPECT_EQ(all[0].repeatInterval, 0u);
}

// The notification added twice is removed in both copies, while the unequal one stays.
TEST(NotificationsManager, CancelRemovesEveryEqualNotificationOnly) {
    LocalNotification twice;
    twice.alertBody = "twice";
    twice.fireDate = inAnHour;
    Manager::createNotification(twice);
    Manager::createNotificationWithTitle("other", inAnHour);
    Manager::createNotification(twice);
    Manager::cancelNotification(twice);
    const auto left = Manager::allNotifications();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].alertBody, "other");
}

// Presenting clears every scheduled notification and logs its name. It then presents one
// notification with the given sound, body and default time zone, a repeat interval of 256, and no
// fire date.
TEST(NotificationsManager, PresentCancelsAllScheduledThenPresentsAtOnce) {
    platform::foundation::ConsoleLog::Capture capture;
    Manager::createNotificationWithTitle("a", inAnHour);
    Manager::createNotificationWithTitle("b", inAnHour);
    Manager::createPresentNotificationWithSoundName("1007", "新消息");

    EXPECT_TRUE(Manager::allNotifications().empty());
    EXPECT_TRUE(capture.contains("createPresentNotificationWithSoundName"));
    const auto presented = platform::uikit::Application::shared().presentedLocalNotifications();
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].soundName, "1007");
    EXPECT_EQ(presented[0].alertBody, "新消息");
    EXPECT_EQ(presented[0].timeZone, platform::foundation::TimeZone::defaultTimeZoneName());
    EXPECT_EQ(presented[0].repeatInterval, 256u);
    EXPECT_EQ(presented[0].fireDate, std::nullopt);
}

// Both shake and a played initSystemShake add one vibration each.
TEST(NotificationsManager, SoundsAndVibration) {
    auto before = AudioServices::plays().size();
    Manager::shake();
    Manager::initSystemShake().play();
    EXPECT_EQ(playsSince(before), (std::vector{vibration, vibration}));

    before = AudioServices::plays().size();
    // A sound that cannot be created keeps id 0. Playing it records a vibration first and then a
    // play of id 0.
    const auto missing = Manager::initSystemSoundWithName("no-such-sound", "caf");
    EXPECT_EQ(missing.sound(), 0u);
    missing.play();
    EXPECT_EQ(playsSince(before), (std::vector<AudioServices::Play>{vibration, {0, false, {}}}))
        << "vibrates once first, then plays the 0 left by the failed creation";

    // A name made of parent-directory steps also yields id 0.
    EXPECT_EQ(Manager::initSystemSoundWithName("../../../../etc/hostname", "").sound(), 0u);
}
