/*
 * Samples a lagging page's taken bytes once a tick: start() clears old samples and checks at once,
 * and each check then ends the watch, reports a stall, or arms the timer for the next.
 */
#include "platform/bridge/PageStallWatch.h"

namespace platform::bridge {

PageStallWatch::PageStallWatch(boost::asio::any_io_executor executor, Probe probe)
    : probe_(std::move(probe)), timer_(std::move(executor)) {}

void PageStallWatch::start() {
    if (watching_) return;
    watching_ = true;
    progress_.clear();
    watched_ = {};
    check();
}

void PageStallWatch::stop() {
    watching_ = false;
    timer_.cancel();
}

void PageStallWatch::check() {
    const auto taken = probe_.bytesTakenByPage();
    if (!probe_.stillBehind() || !taken) {
        watching_ = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!progress_.empty()) {
        // A held run loop counts as at most two ticks: 30 s held adds only 2 s of watched time.
        watched_ += std::min<std::chrono::steady_clock::duration>(now - lastTick_, 2 * stallTick);
    }
    lastTick_ = now;
    progress_.push_back({watched_, *taken});
    while (progress_.size() > 1 && watched_ - progress_[1].at >= stallLimit) progress_.pop_front();
    const auto& oldest = progress_.front();
    // With samples equal from watched 0 s to 10 s, 10 s reaches stallLimit, so the page has
    // stalled.
    if (watched_ - oldest.at >= stallLimit && *taken == oldest.taken) {
        watching_ = false;
        probe_.stalled();
        return;
    }
    timer_.expires_after(stallTick);
    // stop() cancels with an error, and alive_ expires once the watch is destroyed.
    timer_.async_wait([this, alive = std::weak_ptr(alive_)](boost::system::error_code error) {
        if (!error && !alive.expired() && watching_) check();
    });
}

}  // namespace platform::bridge
