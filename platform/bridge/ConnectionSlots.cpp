#include "platform/bridge/ConnectionSlots.h"

namespace platform::bridge {

ConnectionSlots::Slot::~Slot() {
    if (const auto owner = owner_.lock()) owner->giveBack();
}

ConnectionSlots::ConnectionSlots(std::size_t capacity, std::function<void()> freed)
    : capacity_(capacity), freed_(std::move(freed)) {}

ConnectionSlots::Slot ConnectionSlots::take() {
    ++inUse_;
    return Slot(weak_from_this());
}

void ConnectionSlots::giveBack() {
    --inUse_;
    if (freed_) freed_();
}

}  // namespace platform::bridge
