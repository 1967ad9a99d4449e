#pragma once

namespace platform::foundation {

// How the C library's allocator treats large blocks in this process.
class LargeBlocks {
public:
    // Blocks of 1 MiB and more are mapped on their own and unmapped when freed. The allocator's
    // default raises that threshold to the size of each large block freed (up to 32 MiB), after
    // which a burst of large pushed messages is served from its heaps and their memory stays
    // with the process once freed. Call first thing in main(), before any thread starts.
    static void returnToSystemWhenFreed();
};

}  // namespace platform::foundation
