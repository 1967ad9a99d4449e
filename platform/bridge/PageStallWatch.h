#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace platform::bridge {

// Tells a page that has stopped reading from one that reads slowly: while the page is far
// behind, it looks once a tick at what the page's side has taken (its TCP acknowledgements),
// and a page that took nothing in the last stallLimit of watched time has stopped. Time the run
// loop was held (a download holds it) counts for at most two ticks, since nothing could be
// written meanwhile. Where the kernel does not tell what the page took, nothing tells a stall.
// Main thread only.
class PageStallWatch {
public:
    static constexpr std::chrono::seconds stallLimit{10};
    static constexpr std::chrono::seconds stallTick{1};

    struct Probe {
        std::function<bool()> stillBehind;
        std::function<std::optional<std::uint64_t>()> bytesTakenByPage;
        std::function<void()> stalled;  // the watch has ended when it is called
    };

    PageStallWatch(boost::asio::any_io_executor executor, Probe probe);
    PageStallWatch(const PageStallWatch&) = delete;
    PageStallWatch& operator=(const PageStallWatch&) = delete;

    bool isWatching() const { return watching_; }
    void start();
    void stop();

private:
    struct Progress {
        std::chrono::steady_clock::duration at;  // of watched time
        std::uint64_t taken;
    };

    void check();

    Probe probe_;
    boost::asio::steady_timer timer_;
    // A tick that was already due when the watch went keeps away from it.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    bool watching_ = false;
    std::deque<Progress> progress_;
    std::chrono::steady_clock::duration watched_{};
    std::chrono::steady_clock::time_point lastTick_;
};

}  // namespace platform::bridge
