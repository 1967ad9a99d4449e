#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace platform::foundation {

// The application's user defaults: an XML property list at
// <home>/Library/Preferences/<bundle id>.plist, held in memory behind a lock. A write is seen
// at once by every later read in the process; a writer thread puts it on disk shortly after
// (atomically, never a torn file), and whatever is still pending is written at exit. A file
// that is not a dictionary is set aside (renamed beside itself, never deleted) and the values
// start empty. A file that is there but cannot be read (permissions, I/O) is not damaged: the
// values start empty and the file is left as it is, changes staying in memory for the run.
// Safe to use from any thread.
class UserDefaults {
public:
    static UserDefaults& standard();

    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    std::optional<nlohmann::ordered_json> objectForKey(const std::string& key);

    // A stored text unchanged, a stored number as its decimal text, anything else none.
    std::optional<std::string> stringForKey(const std::string& key);

    // Replaces the value under key; a null value removes the key.
    void setObject(const std::string& key, nlohmann::ordered_json value);
    void removeObject(const std::string& key);

    // Writes pending changes now, on the calling thread. False when the file could not be
    // written, or is left alone because it could not be read.
    bool synchronize();

    // The file the values are kept in (follows Sandbox::setHome and the bundle).
    static std::filesystem::path preferencesPath();

private:
    UserDefaults();

    // Locks the values, first (re)loading them when the preferences file has moved (a new
    // home or bundle); pending values of the old location are written there first.
    std::unique_lock<std::mutex> lockCurrent();
    void markChangedLocked();
    void writerLoop(std::stop_token stop);  // runs on the writer thread

    std::mutex fileMutex_;  // one file write at a time, in snapshot order; taken before mutex_
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::filesystem::path path_;
    bool loaded_ = false;
    bool leaveFileAlone_ = false;  // the file at path_ could not be read
    nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
    std::uint64_t version_ = 0;
    std::uint64_t writtenVersion_ = 0;
    std::jthread writer_;  // started by the first change
};

}  // namespace platform::foundation
