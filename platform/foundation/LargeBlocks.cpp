#include "platform/foundation/LargeBlocks.h"

#include <malloc.h>

namespace platform::foundation {

void LargeBlocks::returnToSystemWhenFreed() {
    constexpr int kMappedFrom = 1024 * 1024;
    // A fixed value also ends the dynamic adjustment of both thresholds.
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kMappedFrom);
}

}  // namespace platform::foundation
