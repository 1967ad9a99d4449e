/*
 * Schedules, lists and cancels local notifications through the shared application, and plays
 * system sounds. Notifications are built from a title and date with optional daily or weekly
 * repetition, or presented at once with a sound. A manager value holds one system sound id, picked
 * at creation and played by play().
 */
#include "TavioSDK_MQTT_PushService/TavioSDK_NotificationsManager.h"

#include "platform/audio/AudioServices.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/TimeZone.h"
#include "platform/uikit/Application.h"

using platform::audio::AudioServices;
using platform::uikit::Application;
using platform::uikit::LocalNotification;

std::vector<LocalNotification> TavioSDK_NotificationsManager::allNotifications() {
    return Application::shared().scheduledLocalNotifications();
}

void TavioSDK_NotificationsManager::cancelAllNotifications() { Application::shared().cancelAllLocalNotifications(); }

void TavioSDK_NotificationsManager::cancelNotification(const LocalNotification& notification) {
    // Every scheduled notification equal to the given one is cancelled; none match, nothing
    // happens.
    for (const auto& scheduled : allNotifications()) {
        if (scheduled == notification) Application::shared().cancelLocalNotification(scheduled);
    }
}

void TavioSDK_NotificationsManager::createNotification(const LocalNotification& notification) {
    Application::shared().scheduleLocalNotification(notification);
}

void TavioSDK_NotificationsManager::createNotificationWithTitle(const std::string& title, Date date) {
    // The button title repeats the alert text, and the notification does not repeat.
    createNotificationWithTitle(title, date, title, false, false);
}

void TavioSDK_NotificationsManager::createNotificationWithTitle(const std::string& title, Date date,
                                                                const std::string& buttonTitle, bool repeatedDaily,
                                                                bool repeatedWeekly) {
    LocalNotification notification;
    notification.fireDate = date;
    notification.alertBody = title;
    notification.alertAction = buttonTitle;
    notification.hasAction = true;
    if (repeatedDaily) notification.repeatInterval = platform::uikit::CalendarUnitDay;
    // When both flags are set, weekly wins because it is assigned last.
    if (repeatedWeekly) notification.repeatInterval = platform::uikit::CalendarUnitWeek;
    createNotification(notification);
}

void TavioSDK_NotificationsManager::createPresentNotificationWithSoundName(const std::string& soundName,
                                                                           const std::string& title) {
    platform::foundation::consoleLog("createPresentNotificationWithSoundName");
    auto& application = Application::shared();
    // Presenting clears every scheduled notification first, including those made through
    // createNotification.
    application.cancelAllLocalNotifications();
    LocalNotification notification;
    notification.timeZone = platform::foundation::TimeZone::defaultTimeZoneName();
    notification.alertBody = title;
    notification.soundName = soundName;
    notification.repeatInterval = platform::uikit::CalendarUnitWeek;
    application.presentLocalNotificationNow(notification);
}

// Plays kVibrateSound directly and needs no sound id.
void TavioSDK_NotificationsManager::shake() { AudioServices::playSystemSound(kVibrateSound); }

TavioSDK_NotificationsManager TavioSDK_NotificationsManager::initSystemShake() {
    return TavioSDK_NotificationsManager(kVibrateSound);
}

TavioSDK_NotificationsManager TavioSDK_NotificationsManager::initSystemSoundWithName(const std::string& soundName,
                                                                                     const std::string& soundType) {
    // The vibration plays even when the name is then refused.
    AudioServices::playSystemSound(kVibrateSound);
    // The name and type pick a file in the built-in sounds folder and nowhere else.
    if (soundName.find('/') != std::string::npos || soundType.find('/') != std::string::npos) {
        // A name or type with "/" gives a manager with sound id 0.
        return TavioSDK_NotificationsManager(0);
    }
    // For example, name "Tock" and type "caf" give "/System/Library/Audio/UISounds/Tock.caf".
    const std::string path = "/System/Library/Audio/UISounds/" + soundName + "." + soundType;
    platform::audio::SystemSoundID sound = 0;
    // A failed lookup leaves the id at 0 rather than whatever the call wrote.
    if (AudioServices::createSystemSoundID(path, sound) != platform::audio::NoErr) sound = 0;
    return TavioSDK_NotificationsManager(sound);
}

// For a refused or failed sound, this plays id 0.
void TavioSDK_NotificationsManager::play() const { AudioServices::playSystemSound(sound_); }
