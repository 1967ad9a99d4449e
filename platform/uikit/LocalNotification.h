#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::uikit {

// Repeat intervals of a local notification, as calendar units.
constexpr unsigned CalendarUnitNone = 0;
constexpr unsigned CalendarUnitDay = 16;
constexpr unsigned CalendarUnitWeek = 256;

// A local notification: a value compared field by field.
struct LocalNotification {
    std::optional<std::chrono::system_clock::time_point> fireDate;  // none: due at once
    std::optional<std::string> timeZone;  // none: the fire date is an absolute moment
    std::string alertBody;
    std::string alertAction;  // the action button's title
    bool hasAction = true;
    std::string soundName;
    int applicationIconBadgeNumber = 0;
    unsigned repeatInterval = CalendarUnitNone;
    nlohmann::ordered_json userInfo;  // null when none

    bool operator==(const LocalNotification&) const = default;
};

}  // namespace platform::uikit
