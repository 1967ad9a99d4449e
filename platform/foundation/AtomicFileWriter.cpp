#include "platform/foundation/AtomicFileWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "platform/foundation/ConsoleLog.h"

namespace platform::foundation {

namespace {

constexpr std::string_view temporaryPrefix = ".tavio-partial-";
constexpr std::size_t temporaryRandomLength = 10;
constexpr std::string_view temporaryAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The prefix and 10 random letters or digits: like mkstemp's name, but the file is created with
// 0666 less the umask, as any other new file, rather than mkstemp's 0600.
std::string temporaryName() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, temporaryAlphabet.size() - 1);
    std::string name(temporaryPrefix);
    for (std::size_t i = 0; i < temporaryRandomLength; ++i) name += temporaryAlphabet[pick(random)];
    return name;
}

// Locks a temporary file just made. A sweep may have taken it for a leftover in between: then
// the sweep holds the lock, or has removed the file already, and the name is not ours to use.
// Where the file system has no such locks, no sweep removes the file either.
bool lockAsOwnTemporary(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_nlink > 0;
}

class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

// Removes a temporary file that no writer holds: its lock is taken here, so none can, and the
// name is checked to still be that very file before it goes.
bool removeIfLeftOver(const std::filesystem::path& path) {
    const OpenFile file(path);
    struct stat opened {};
    if (file.fd() < 0 || ::fstat(file.fd(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) return false;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

bool syncFolderOf(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // A file system that cannot sync a folder (EINVAL) has nothing more to flush for it.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, Durability durability)
    : target_(std::move(target)), durability_(durability) {
    if (target_.empty() || !target_.has_filename()) return;
    for (int attempt = 0; attempt < 5 && fd_ < 0; ++attempt) {
        // Starting with "." keeps a half-written file out of directory listings that skip hidden files.
        temporary_ = target_.parent_path() / temporaryName();
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
        if (fd_ >= 0 && !lockAsOwnTemporary(fd_)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0) temporary_.clear();  // never unlink a name that is not ours
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

bool AtomicFileWriter::append(std::string_view bytes) {
    if (fd_ < 0 || failed_) return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool AtomicFileWriter::commit() {
    if (fd_ < 0 || failed_) return false;
    const bool synced = durability_ == Durability::Unsynced || ::fsync(fd_) == 0;
    // Renamed while still open: the lock covers the file until it bears the target's name.
    if (!synced || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        discard();
        return false;
    }
    temporary_.clear();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed && (durability_ == Durability::Unsynced || syncFolderOf(target_));
}

// Unlinked before it is closed, while the lock still marks it as ours.
void AtomicFileWriter::discard() {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool AtomicFileWriter::isTemporaryName(std::string_view name) {
    if (!name.starts_with(temporaryPrefix)) return false;
    name.remove_prefix(temporaryPrefix.size());
    return name.size() == temporaryRandomLength && name.find_first_not_of(temporaryAlphabet) == std::string_view::npos;
}

bool AtomicFileWriter::write(const std::filesystem::path& target, std::string_view bytes) {
    AtomicFileWriter writer(target);
    return writer.append(bytes) && writer.commit();
}

std::size_t AtomicFileWriter::removeLeftovers(const std::filesystem::path& folder) {
    using Walk = std::filesystem::recursive_directory_iterator;
    std::size_t removed = 0;
    std::error_code error;
    Walk walk(folder, std::filesystem::directory_options::skip_permission_denied, error);
    for (const Walk end; !error && walk != end; walk.increment(error)) {
        const std::filesystem::path& path = walk->path();
        if (!isTemporaryName(path.filename().native()) || !removeIfLeftOver(path)) continue;
        ++removed;
        consoleLog("removed a temporary file that an ended run left: " + path.string());
    }
    return removed;
}

}  // namespace platform::foundation
