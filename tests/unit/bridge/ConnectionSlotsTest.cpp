#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/bridge/ConnectionSlots.h"

namespace {

using platform::bridge::ConnectionSlots;

class ConnectionSlotsTest : public testing::Test {
protected:
    // Takes a slot whose connection records that it was pushed out.
    ConnectionSlots::Slot take(int id) {
        auto slot = slots_->take();
        slot.whenPushedOut([this, id] { pushedOut_.push_back(id); });
        return slot;
    }

    int freed_ = 0;
    std::vector<int> pushedOut_;
    std::shared_ptr<ConnectionSlots> slots_ = std::make_shared<ConnectionSlots>(3, [this] { ++freed_; });
};

TEST_F(ConnectionSlotsTest, AtTheCapTheOldestStrangerMakesRoomAndAdmittedOnesStay) {
    std::optional<ConnectionSlots::Slot> admitted(take(1));
    admitted->admit();
    auto oldStranger = take(2);
    auto stranger = take(3);
    EXPECT_FALSE(slots_->isFull()) << "strangers can be pushed out";

    auto newcomer = take(4);
    EXPECT_EQ(pushedOut_, std::vector<int>{2});
    oldStranger.admit();  // too late: its connection is being closed
    EXPECT_FALSE(oldStranger.isAdmitted());

    stranger.admit();
    newcomer.admit();
    EXPECT_TRUE(slots_->isFull()) << "only admitted connections left";
    EXPECT_EQ(pushedOut_, std::vector<int>{2});

    // The pushed-out connection ending gives back nothing more: its slot was freed already.
    { auto ended = std::move(oldStranger); }
    EXPECT_EQ(freed_, 0);
    EXPECT_TRUE(slots_->isFull());
    admitted.reset();
    EXPECT_EQ(freed_, 1);
    EXPECT_FALSE(slots_->isFull());
}

}  // namespace
