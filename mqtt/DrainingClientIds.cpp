/*
 * Keeps one count of delivering handles per server URI and client id in a process-wide map under
 * one mutex: begin raises it, end lowers it and, at zero, erases the entry and queues its held
 * starts on the service lane, and deferWhileDraining holds a start only while an entry exists.
 */
#include "mqtt/DrainingClientIds.h"

#include "platform/dispatch/ProcessWide.h"
#include "platform/dispatch/ServiceLane.h"

DrainingClientIds& DrainingClientIds::shared() {
    static platform::dispatch::ProcessWide<DrainingClientIds> table;
    return table.get();
}

void DrainingClientIds::begin(const std::string& serverUri, const std::string& clientId) {
    const std::lock_guard lock(mutex_);
    ++draining_[{serverUri, clientId}].handles;
}

void DrainingClientIds::end(const std::string& serverUri, const std::string& clientId) {
    std::vector<std::function<void()>> ready;
    {
        const std::lock_guard lock(mutex_);
        const auto entry = draining_.find({serverUri, clientId});
        if (entry == draining_.end() || --entry->second.handles > 0) return;
        ready = std::move(entry->second.waitingStarts);
        draining_.erase(entry);
    }
    // Starts are queued only after the lock is left, so mutex_ is never held while work is handed
    // to the lane.
    for (auto& start : ready) platform::dispatch::ServiceLane::shared().async(std::move(start));
}

bool DrainingClientIds::deferWhileDraining(const std::string& serverUri, const std::string& clientId,
                                           std::function<void()> start) {
    const std::lock_guard lock(mutex_);
    const auto entry = draining_.find({serverUri, clientId});
    if (entry == draining_.end()) return false;
    entry->second.waitingStarts.push_back(std::move(start));
    return true;
}
