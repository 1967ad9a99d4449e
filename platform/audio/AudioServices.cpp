/*
 * Keeps one mutex-guarded registry of sounds made from files, the recent plays and an optional
 * player. playSystemSound looks up the sound's file, records and logs the play, then hands it to
 * the player. createSystemSoundID hands out new ids above the vibrate id and remembers their
 * files. The player is copied under the lock and called only after the lock is released, so a
 * player that calls back into these functions does not deadlock on the non-recursive mutex.
 */
#include "platform/audio/AudioServices.h"

#include <fstream>
#include <map>
#include <mutex>

#include "platform/foundation/ConsoleLog.h"

namespace platform::audio {

namespace {

struct SoundRegistry {
    std::mutex mutex;
    std::map<SystemSoundID, std::filesystem::path> files;
    SystemSoundID lastCreated = SystemSoundID_Vibrate + 1;  // created ids follow the built-in ones
    std::vector<AudioServices::Play> plays;
    std::function<void(const AudioServices::Play&)> player;
};

SoundRegistry& registry() {
    static SoundRegistry state;
    return state;
}

bool isReadableFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    // Opening the stream also checks that the file can be read, which is_regular_file alone does
    // not.
    std::ifstream in(file, std::ios::binary);
    return static_cast<bool>(in);
}

constexpr std::size_t kRecordedPlays = 256;

}  // namespace

void AudioServices::playSystemSound(SystemSoundID sound) {
    auto& state = registry();
    // The file stays empty unless the id was made by createSystemSoundID.
    Play play{sound, sound == SystemSoundID_Vibrate, {}};
    std::function<void(const Play&)> player;
    {
        std::lock_guard lock(state.mutex);
        if (const auto found = state.files.find(sound); found != state.files.end()) play.file = found->second;
        state.plays.push_back(play);
        // Only the recent ones: a long run plays a sound for every message.
        if (state.plays.size() > kRecordedPlays) state.plays.erase(state.plays.begin());
        player = state.player;
    }
    if (play.vibrates) foundation::consoleLog("AudioServices: vibrate");
    else foundation::consoleLog("AudioServices: play system sound " + std::to_string(sound) +
                                (play.file.empty() ? "" : " (" + play.file.string() + ")"));
    // Called outside the lock, with the copy taken above, so setPlayer may replace the player
    // meanwhile.
    if (player) player(play);
}

OSStatus AudioServices::createSystemSoundID(const std::filesystem::path& file, SystemSoundID& sound) {
    if (!isReadableFile(file)) {
        foundation::consoleLog("AudioServices: cannot make a sound from " + file.string());
        return SystemSoundUnspecifiedError;
    }
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    // Pre-increment from 4096, so the first created id is 4097 and no created id equals the
    // vibrate id 4095.
    sound = ++state.lastCreated;
    state.files[sound] = file;
    return NoErr;
}

std::vector<AudioServices::Play> AudioServices::plays() {
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    return state.plays;
}

void AudioServices::setPlayer(std::function<void(const Play&)> player) {
    auto& state = registry();
    std::lock_guard lock(state.mutex);
    state.player = std::move(player);
}

}  // namespace platform::audio
