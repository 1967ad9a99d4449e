#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace platform::bridge {

// Counts the bridge server's open connections against a cap. A connection holds a Slot for
// as long as it lives; when a slot comes back the freed handler runs, so that the server can
// take the next connection at once.
// A connection starts as a stranger. Once it has shown that it belongs to the page (admit()),
// it keeps its slot; while the cap is reached, each new connection pushes out the oldest
// stranger, so that idle strangers never keep the page out. Main thread only.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
public:
    class Slot {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        // How a stranger's connection is closed when a newer connection needs its slot.
        void whenPushedOut(std::function<void()> close);
        // The connection proved it belongs to the page: strangers no longer push it out.
        void admit();
        bool isAdmitted() const { return stranger_ == 0; }

    private:
        friend class ConnectionSlots;
        Slot(std::weak_ptr<ConnectionSlots> owner, std::uint64_t stranger)
            : owner_(std::move(owner)), stranger_(stranger) {}
        // Empty once moved from; a slot outliving its owner gives nothing back.
        std::weak_ptr<ConnectionSlots> owner_;
        std::uint64_t stranger_;  // 0 once admitted
    };

    ConnectionSlots(std::size_t capacity, std::function<void()> freed);

    std::size_t capacity() const { return capacity_; }
    // Every slot is held by an admitted connection: the next connection has to wait.
    bool isFull() const { return inUse_ >= capacity_ && strangers_.empty(); }
    // Callers check isFull() first; the cap is theirs to keep. At the cap, the oldest
    // stranger is pushed out for the new connection.
    Slot take();

private:
    void pushOutOldestStranger();
    void admit(std::uint64_t stranger);
    void giveBack(std::uint64_t stranger);

    const std::size_t capacity_;
    std::size_t inUse_ = 0;
    std::function<void()> freed_;
    // Oldest first; each with what closes its connection.
    std::map<std::uint64_t, std::function<void()>> strangers_;
    std::uint64_t lastStranger_ = 0;
};

}  // namespace platform::bridge
