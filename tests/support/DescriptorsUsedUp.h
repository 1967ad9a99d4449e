#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace tavio::test {

// While it lives, the process may open no more files: the soft limit on descriptors is set to
// the lowest free one, so every open() fails with EMFILE as it would once all were taken. The
// limit applies to every thread of the process; a test keeps its life short.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit");
        const int lowestFree = ::dup(0);
        if (lowestFree < 0) throw std::runtime_error("dup");
        ::close(lowestFree);
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(lowestFree);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit");
    }
    ~DescriptorsUsedUp() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    rlimit saved_{};
};

}  // namespace tavio::test
