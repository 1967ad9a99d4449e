#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/uikit/LocalNotification.h"

// Local notifications, system sounds and vibration for what the user sees and feels when a
// message arrives. The class operations make their platform calls on the calling thread.
class TavioSDK_NotificationsManager {
public:
    using Date = std::chrono::system_clock::time_point;

    static constexpr std::uint32_t kVibrateSound = 4095;

    static std::vector<platform::uikit::LocalNotification> allNotifications();
    static void cancelAllNotifications();
    // Cancels every scheduled notification equal to the given one.
    static void cancelNotification(const platform::uikit::LocalNotification& notification);
    static void createNotification(const platform::uikit::LocalNotification& notification);
    static void createNotificationWithTitle(const std::string& title, Date date);
    static void createNotificationWithTitle(const std::string& title, Date date, const std::string& buttonTitle,
                                            bool repeatedDaily, bool repeatedWeekly);
    // Cancels every scheduled notification, then presents a new one at once.
    static void createPresentNotificationWithSoundName(const std::string& soundName, const std::string& title);
    static void shake();

    // An object whose sound vibrates.
    static TavioSDK_NotificationsManager initSystemShake();
    // Vibrates, then makes an object whose sound is the built-in sound file of that name and
    // type; its sound is 0 when the file is missing or unreadable.
    static TavioSDK_NotificationsManager initSystemSoundWithName(const std::string& soundName,
                                                                 const std::string& soundType);

    void play() const;
    std::uint32_t sound() const { return sound_; }

private:
    explicit TavioSDK_NotificationsManager(std::uint32_t sound) : sound_(sound) {}

    std::uint32_t sound_;
};
