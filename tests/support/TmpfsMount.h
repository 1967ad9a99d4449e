#pragma once

#include <filesystem>
#include <string>

namespace tavio::test {

// A small tmpfs mounted on an existing folder for the life of the object, so that a test can
// give code a file system that is full or read-only. Mounting needs the right to (root in most
// containers); mounted() says whether it worked, so a test can skip where it did not.
class TmpfsMount {
public:
    enum class Access { ReadWrite, ReadOnly };

    // options: tmpfs's own, such as "size=64k,nr_inodes=1".
    TmpfsMount(std::filesystem::path folder, const std::string& options, Access access = Access::ReadWrite);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    // Detaches the file system now; the folder shows what it held before.
    void unmount();

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace tavio::test
