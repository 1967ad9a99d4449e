#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "mqtt/InvocationComplete.h"
#include "mqtt/InvocationContext.h"

// What a request that the library answers later needs back in its answer.
struct RequestRecord {
    std::shared_ptr<InvocationComplete> callbackObject;
    InvocationContext invocationContext;
};

// Process-wide table of requests waiting for the library's answer. The library gets an opaque
// key instead of a pointer, so an answer that comes late (or never, when a handle is destroyed
// with requests outstanding) can neither touch freed memory nor leak its record.
class PendingRequests {
public:
    static PendingRequests& shared();

    void* add(void* handleKey, RequestRecord record);
    // The record for key, once; nothing when it was taken or dropped already.
    std::optional<RequestRecord> take(void* key);
    // Forgets every record of a destroyed handle.
    void dropHandle(void* handleKey);

private:
    struct Entry {
        void* handleKey;
        RequestRecord record;
    };

    std::mutex mutex_;
    std::uintptr_t nextKey_ = 1;
    std::unordered_map<std::uintptr_t, Entry> entries_;
};
