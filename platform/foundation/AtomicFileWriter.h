#pragma once

#include <filesystem>
#include <string_view>

namespace platform::foundation {

// Writes a file under a temporary name in the target's folder and renames it over the target
// on commit(), so that readers see either the old file or the whole new one, never a part.
// A writer that is destroyed without a successful commit() removes its temporary file.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool append(std::string_view bytes);
    bool commit();

    // The whole body in one go; true when the target now holds exactly these bytes.
    static bool write(const std::filesystem::path& target, std::string_view bytes);

private:
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace platform::foundation
