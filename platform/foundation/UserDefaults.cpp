/*
 * Keeps the defaults as a JSON object in memory and mirrors it to a property-list file. Every
 * access goes through lockCurrent, which loads the file for the current path. Each change bumps
 * version_ and wakes a writer thread, which waits briefly and then calls synchronize. synchronize
 * snapshots the values under mutex_, writes them under fileMutex_, and records the version
 * written, so the writer knows whether anything is still pending.
 */
#include "platform/foundation/UserDefaults.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <system_error>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"

namespace platform::foundation {

namespace {

using Json = nlohmann::ordered_json;

// Changes made close together reach the disk in one write.
constexpr auto writeDelay = std::chrono::milliseconds(50);
constexpr auto retryDelay = std::chrono::seconds(2);

// A damaged file is kept for a person to look at, under a name no later start reads.
void setAside(const std::filesystem::path& path) {
    // The stamp is the current UTC time to the second in compact ISO 8601 form: date, "T", time,
    // "Z".
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path.string() + ".damaged-" + stamp;
    std::filesystem::path aside = base;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link with the candidate name also counts
    // as taken. Each taken name makes the loop try the base with "-1", "-2" and so on appended.
    for (int copy = 1; std::filesystem::symlink_status(aside, error).type() != std::filesystem::file_type::not_found;
         ++copy) {
        aside = base + "-" + std::to_string(copy);
    }
    // When the rename fails, the file stays where it is and only the log line differs; the caller
    // starts empty either way.
    std::filesystem::rename(path, aside, error);
    if (error) {
        ConsoleLog::write("user defaults: " + path.string() + " is damaged and could not be set aside (" +
                          error.message() + "); starting empty");
    } else {
        ConsoleLog::write("user defaults: " + path.string() + " is damaged; set aside as " + aside.string() +
                          ", starting empty");
    }
}

struct StoredValues {
    Json values = Json::object();
    bool leaveFileAlone = false;  // it is there but could not be read: never set aside nor replaced
};

// The stored values; empty for a first start, and for a file that is not a dictionary, which
// is then set aside so that the next write does not overwrite it.
StoredValues loadValues(const std::filesystem::path& path) {
    auto stored = PropertyList::readFileContents(path);
    // A missing file gives empty values, written normally later. An unreadable one is flagged to
    // be left alone. A non-object read and a refused file both fall through to setAside.
    switch (stored.outcome) {
    case PropertyList::FileContents::Outcome::Missing:
        return {};
    case PropertyList::FileContents::Outcome::Unreadable:
        ConsoleLog::write("user defaults: " + path.string() +
                          " could not be read; starting empty, and changes are kept for this run only");
        return {Json::object(), true};
    case PropertyList::FileContents::Outcome::Read:
        if (stored.value->is_object()) return {std::move(*stored.value), false};
        break;
    case PropertyList::FileContents::Outcome::Refused:
        break;
    }
    setAside(path);
    return {};
}

std::string decimalText(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // Gives the shortest text that reads back as the same double, e.g. 0.1 gives "0.1" and 1e300
    // gives "1e+300"; gives an empty string if to_chars fails.
    return error == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults() {
    // The singletons used at exit must outlive this one: touch them first.
    Bundle::mainBundle();
    Sandbox::home();
    ConsoleLog::Capture touchConsoleLog;
}

UserDefaults::~UserDefaults() {
    // The writer is stopped and joined before members go away. On a stop it returns without
    // writing, leaving what is pending to the synchronize below.
    if (writer_.joinable()) {
        writer_.request_stop();
        writer_.join();
    }
    synchronize();
}

std::filesystem::path UserDefaults::preferencesPath() {
    std::string name = Bundle::mainBundle().bundleIdentifier();
    // An identifier that is empty, holds a slash, or is "." or ".." would not name a single file
    // inside Preferences, so "defaults" is used instead.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") name = "defaults";
    return Sandbox::home() / "Library" / "Preferences" / (name + ".plist");
}

std::unique_lock<std::mutex> UserDefaults::lockCurrent() {
    const auto path = preferencesPath();
    {
        std::unique_lock lock(mutex_);
        if (loaded_ && path == path_) return lock;
    }
    // mutex_ is released first because synchronize takes fileMutex_ and then mutex_. Pending
    // values of the old path are written there before the new file's values replace them.
    synchronize();
    std::unique_lock lock(mutex_);
    if (!loaded_ || path != path_) {
        auto stored = loadValues(path);
        values_ = std::move(stored.values);
        leaveFileAlone_ = stored.leaveFileAlone;
        path_ = path;
        loaded_ = true;
        // Freshly loaded values match the file, so nothing counts as pending.
        writtenVersion_ = version_;
    }
    return lock;
}

std::optional<Json> UserDefaults::objectForKey(const std::string& key) {
    const auto lock = lockCurrent();
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
    const auto value = objectForKey(key);
    if (!value) return std::nullopt;
    switch (value->type()) {
    case Json::value_t::string:
        return value->get<std::string>();
    case Json::value_t::number_integer:
        return std::to_string(value->get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(value->get<std::uint64_t>());
    case Json::value_t::number_float:
        return decimalText(value->get<double>());
    default:
        return std::nullopt;
    }
}

void UserDefaults::setObject(const std::string& key, Json value) {
    if (value.is_null()) {
        removeObject(key);
        return;
    }
    const auto lock = lockCurrent();
    values_[key] = std::move(value);
    markChangedLocked();
}

void UserDefaults::removeObject(const std::string& key) {
    const auto lock = lockCurrent();
    if (values_.erase(key) > 0) markChangedLocked();
}

void UserDefaults::markChangedLocked() {
    ++version_;
    // The writer thread starts on the first change, so a run that only reads never starts one.
    if (!writer_.joinable()) writer_ = std::jthread([this](std::stop_token stop) { writerLoop(stop); });
    changed_.notify_one();
}

bool UserDefaults::synchronize() {
    // fileMutex_ is held for the whole write, so writes land in the order their snapshots were
    // taken and an older snapshot never overwrites a newer one.
    const std::lock_guard fileLock(fileMutex_);
    Json snapshot;
    std::filesystem::path path;
    std::uint64_t version = 0;
    {
        const std::lock_guard lock(mutex_);
        if (!loaded_ || version_ == writtenVersion_) return true;
        if (leaveFileAlone_) {
            writtenVersion_ = version_;  // nothing to retry: the file stays as it is for this run
            return false;
        }
        snapshot = values_;
        path = path_;
        version = version_;
    }
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const bool written = PropertyList::writeFileAtomically(path, snapshot);
    if (!written) ConsoleLog::write("user defaults: could not write " + path.string());
    const std::lock_guard lock(mutex_);
    // The version is recorded only if the path is unchanged and it is newer than what is recorded.
    // Changes made during the write leave version_ above it, so the writer runs again.
    if (written && path == path_ && version > writtenVersion_) writtenVersion_ = version;
    return written;
}

void UserDefaults::writerLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            // Sleeps until a change is pending or a stop is requested; if changes are already
            // pending, it does not wait.
            changed_.wait(lock, stop, [this] { return version_ != writtenVersion_; });
            if (stop.stop_requested()) return;  // the destructor writes what is left
            // The predicate is never true, so this waits the full writeDelay and lets changes
            // arriving meanwhile join this write; a stop request ends it early.
            changed_.wait_for(lock, stop, writeDelay, [] { return false; });
        }
        if (!synchronize()) {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, stop, retryDelay, [] { return false; });
        }
    }
}

}  // namespace platform::foundation
