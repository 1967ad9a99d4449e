#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform::bridge {

// Counts the bridge server's open connections against a cap. A connection holds a Slot for
// as long as it lives; when a slot comes back the freed handler runs, so that the server can
// take the next connection at once. Main thread only.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
public:
    class Slot {
    public:
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

    private:
        friend class ConnectionSlots;
        explicit Slot(std::weak_ptr<ConnectionSlots> owner) : owner_(std::move(owner)) {}
        // Empty once moved from; a slot outliving its owner gives nothing back.
        std::weak_ptr<ConnectionSlots> owner_;
    };

    ConnectionSlots(std::size_t capacity, std::function<void()> freed);

    std::size_t capacity() const { return capacity_; }
    bool isFull() const { return inUse_ >= capacity_; }
    // Callers check isFull() first; the cap is theirs to keep.
    Slot take();

private:
    void giveBack();

    const std::size_t capacity_;
    std::size_t inUse_ = 0;
    std::function<void()> freed_;
};

}  // namespace platform::bridge
