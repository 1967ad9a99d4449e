#include "mqtt/HeldConnect.h"

#include <algorithm>

#include <utility>  // before Asio in C++20

#include <boost/asio/steady_timer.hpp>

#include "platform/dispatch/QueuedWork.h"
#include "platform/dispatch/ServiceLane.h"

namespace {
// Polled rather than waited for in one long timer, so that a long timeout never holds back the
// lane's end once the connect has started or is no longer wanted.
constexpr std::chrono::milliseconds checkInterval{100};
}  // namespace

std::shared_ptr<HeldConnect> HeldConnect::create(std::int32_t timeoutSeconds, Start start,
                                                 std::function<void()> giveUp, std::function<bool()> stillWanted) {
    return std::make_shared<HeldConnect>(Token{}, timeoutSeconds, std::move(start), std::move(giveUp),
                                         std::move(stillWanted));
}

HeldConnect::HeldConnect(Token, std::int32_t timeoutSeconds, Start start, std::function<void()> giveUp,
                         std::function<bool()> stillWanted)
    : timeoutSeconds_(timeoutSeconds),
      deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, timeoutSeconds))),
      start_(std::move(start)),
      giveUp_(std::move(giveUp)),
      stillWanted_(std::move(stillWanted)) {}

void HeldConnect::startOnServiceLane() {
    if (!decide()) return;
    if (timeoutSeconds_ <= 0) return start_(0);
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline_ - std::chrono::steady_clock::now());
    start_(static_cast<std::int32_t>(std::max<std::chrono::seconds::rep>(1, left.count())));
}

void HeldConnect::watchTimeout() {
    if (timeoutSeconds_ > 0) checkTimeout();
}

// The first check runs on watchTimeout's caller's thread; each later one on the service lane.
void HeldConnect::checkTimeout() {
    if (decided_.load()) return;
    if (!stillWanted_()) {
        decide();
        return;
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
        if (decide()) giveUp_();
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(platform::dispatch::ServiceLane::shared().executor(),
                                                             checkInterval);
    timer->async_wait([timer, self = shared_from_this()](const boost::system::error_code&) {
        platform::dispatch::runQueuedWork("MQTT held connect", [&] { self->checkTimeout(); });
    });
}
