#include "tests/support/TmpfsMount.h"

#include <sys/mount.h>

#include <utility>

namespace tavio::test {

TmpfsMount::TmpfsMount(std::filesystem::path folder, const std::string& options, Access access)
    : folder_(std::move(folder)) {
    const unsigned long flags = MS_NOSUID | MS_NODEV | (access == Access::ReadOnly ? MS_RDONLY : 0);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() { unmount(); }

void TmpfsMount::unmount() {
    if (!mounted_) return;
    // Lazy: a file the code under test left open must not keep the mount in place.
    ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
}

}  // namespace tavio::test
