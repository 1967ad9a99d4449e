/*
 * Hands out opaque integer keys for request records kept in one table under a mutex. add stores a
 * record tagged with its handle, take removes and returns it at most once, and dropHandle discards
 * every record of one handle. Keys come from a counter, not from addresses, so a key the library
 * returns late is only looked up and never dereferenced.
 */
#include "mqtt/PendingRequests.h"

#include "platform/dispatch/ProcessWide.h"

#include <vector>

PendingRequests& PendingRequests::shared() {
    static platform::dispatch::ProcessWide<PendingRequests> table;
    return table.get();
}

void* PendingRequests::add(void* handleKey, RequestRecord record) {
    const std::lock_guard lock(mutex_);
    // Post-increment from 1, so the first key is 1 and no key is ever equal to a null pointer.
    const std::uintptr_t key = nextKey_++;
    entries_.emplace(key, Entry{handleKey, std::move(record)});
    return reinterpret_cast<void*>(key);
}

std::optional<RequestRecord> PendingRequests::take(void* key) {
    const std::lock_guard lock(mutex_);
    const auto entry = entries_.find(reinterpret_cast<std::uintptr_t>(key));
    // A key that was taken or dropped already, or never issued, finds nothing here.
    if (entry == entries_.end()) return std::nullopt;
    RequestRecord record = std::move(entry->second.record);
    entries_.erase(entry);
    return record;
}

void PendingRequests::dropHandle(void* handleKey) {
    std::vector<RequestRecord> dropped;  // released outside the lock: their destructors are the caller's code
    {
        const std::lock_guard lock(mutex_);
        for (auto entry = entries_.begin(); entry != entries_.end();) {
            if (entry->second.handleKey == handleKey) {
                dropped.push_back(std::move(entry->second.record));
                // erase returns the next entry, so the loop goes on without skipping one; the
                // moved records die when dropped goes out of scope, after the lock is released.
                entry = entries_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
}
