#pragma once

#include <string>

namespace platform::foundation {

// The host's time zone, by its zone name ("Europe/Paris"), or "UTC" when none is configured.
class TimeZone {
public:
    static std::string defaultTimeZoneName();
};

}  // namespace platform::foundation
