#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::audio {

using SystemSoundID = std::uint32_t;
using OSStatus = std::int32_t;

constexpr SystemSoundID SystemSoundID_Vibrate = 4095;
constexpr OSStatus NoErr = 0;
constexpr OSStatus SystemSoundUnspecifiedError = -1500;  // the file is missing or unreadable

// System sounds and vibration. There is no speaker or motor here: every play is logged,
// recorded for tests, and handed to an optional player (the shell, which lets a person hear it).
class AudioServices {
public:
    struct Play {
        SystemSoundID sound;
        bool vibrates;
        std::filesystem::path file;  // empty for built-in sounds
        bool operator==(const Play&) const = default;
    };

    // Plays a system sound by id; 4095 vibrates. Callable from any thread.
    static void playSystemSound(SystemSoundID sound);

    // Makes a sound from a file; NoErr and the new id, or a non-zero status when the file is
    // missing or unreadable (the id is then left unchanged).
    static OSStatus createSystemSoundID(const std::filesystem::path& file, SystemSoundID& sound);

    static std::vector<Play> plays();  // the 256 most recent, in order
    static void setPlayer(std::function<void(const Play&)> player);
};

}  // namespace platform::audio
