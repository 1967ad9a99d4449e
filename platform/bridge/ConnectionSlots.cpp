/*
 * Counts held slots in inUse_ and keeps each not-yet-admitted connection in strangers_ under an
 * id, so that take() can close the oldest one when the cap is reached. A Slot holds only a weak
 * link to its ConnectionSlots and its id; destroying it gives the slot back through giveBack(),
 * while admit() drops the id from strangers_. Push-out and give-back both lower inUse_, so the map
 * decides which of them does it for a given id.
 */
#include "platform/bridge/ConnectionSlots.h"

#include <utility>

namespace platform::bridge {

ConnectionSlots::Slot::Slot(Slot&& other) noexcept
    : owner_(std::move(other.owner_)), stranger_(std::exchange(other.stranger_, 0)) {}

ConnectionSlots::Slot::~Slot() {
    // An admitted slot (id 0) always lowers the count; a stranger's id counts only while still in
    // strangers_.
    if (const auto owner = owner_.lock()) owner->giveBack(stranger_);
}

void ConnectionSlots::Slot::whenPushedOut(std::function<void()> close) {
    const auto owner = owner_.lock();
    if (!owner || isAdmitted()) return;
    if (const auto stranger = owner->strangers_.find(stranger_); stranger != owner->strangers_.end()) {
        stranger->second = std::move(close);
    }
}

void ConnectionSlots::Slot::admit() {
    const auto owner = owner_.lock();
    if (!owner || isAdmitted()) return;
    // A stranger already pushed out stays one: its connection is closed and counts no more.
    if (!owner->strangers_.contains(stranger_)) return;
    owner->admit(stranger_);
    stranger_ = 0;
}

ConnectionSlots::ConnectionSlots(std::size_t capacity, std::function<void()> freed)
    : capacity_(capacity), freed_(std::move(freed)) {}

ConnectionSlots::Slot ConnectionSlots::take() {
    if (inUse_ >= capacity_) pushOutOldestStranger();
    ++inUse_;
    // Ids start at 1, keeping 0 free to mean admitted; the map orders by id, so begin() is the
    // oldest stranger.
    const auto stranger = ++lastStranger_;
    strangers_.emplace(stranger, nullptr);
    return Slot(weak_from_this(), stranger);
}

// Its slot is free from now on, whenever the connection itself ends.
void ConnectionSlots::pushOutOldestStranger() {
    if (strangers_.empty()) return;
    auto close = std::move(strangers_.begin()->second);
    strangers_.erase(strangers_.begin());
    // The count drops now, so the later giveBack() finds the id gone and skips both the second
    // decrement and freed_.
    --inUse_;
    // Runs after the erase, so a Slot destroyed inside close() finds its id already gone.
    if (close) close();
}

void ConnectionSlots::admit(std::uint64_t stranger) { strangers_.erase(stranger); }

void ConnectionSlots::giveBack(std::uint64_t stranger) {
    if (stranger != 0 && strangers_.erase(stranger) == 0) return;  // pushed out: already given back
    --inUse_;
    if (freed_) freed_();
}

}  // namespace platform::bridge
