/*
 * Counts the logouts in progress and holds login starts back until the count reaches zero or each
 * start's own timer expires. begin raises the count and returns a Logout that lowers it once.
 * deferWhilePending parks a start with its timer under the same mutex. When the last logout
 * finishes, every parked start has its timer cancelled and is posted to the executor.
 */
#include "TavioSDK_MQTT_PushService/PendingLogouts.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mqtt/MqttClient.h"
#include "platform/dispatch/QueuedWork.h"

namespace {

// One login connect held back; it starts once, by whichever comes first.
class WaitingStart {
public:
    WaitingStart(boost::asio::any_io_executor executor, std::function<void()> start)
        : timer_(executor), start_(std::move(start)) {}

    boost::asio::steady_timer& timer() { return timer_; }

    // On the executor's threads.
    void runOnce() {
        // exchange lets only the first caller through, so a timer firing as the release posts
        // cannot start the login twice.
        if (!started_.exchange(true)) platform::dispatch::runQueuedWork("push login", start_);
    }

private:
    boost::asio::steady_timer timer_;
    std::function<void()> start_;
    std::atomic<bool> started_{false};
};

}  // namespace

struct PendingLogouts::State {
    explicit State(boost::asio::any_io_executor executor) : executor(executor) {}

    // Any thread, the MQTT library's included: the starts are queued, never run here.
    void logoutFinished() {
        std::vector<std::shared_ptr<WaitingStart>> ready;
        {
            const std::lock_guard lock(mutex);
            // Example: with two logouts pending, the first finish leaves the count at 1 and
            // returns; the second takes every waiter.
            if (--pending > 0) return;
            ready.swap(waiting);
        }
        for (const auto& waiter : ready) {
            // A cancelled timer's handler sees an error and skips the start. If the timer had
            // already fired, runOnce still stops a second start.
            waiter->timer().cancel();
            boost::asio::post(executor, [waiter] { waiter->runOnce(); });
        }
    }

    const boost::asio::any_io_executor executor;
    std::mutex mutex;
    std::size_t pending = 0;                            // guarded by mutex
    std::vector<std::shared_ptr<WaitingStart>> waiting;  // guarded by mutex
};

PendingLogouts::Logout::Logout(std::shared_ptr<State> state, std::shared_ptr<MqttClient> connection)
    : state_(std::move(state)), connection_(std::move(connection)) {}

PendingLogouts::Logout::~Logout() { finish(); }

void PendingLogouts::Logout::finish() {
    // The destructor calls this too, so a Logout dropped without finish still lowers the count,
    // exactly once.
    if (!finished_.exchange(true)) state_->logoutFinished();
}

PendingLogouts::PendingLogouts(boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>(executor)) {}

std::shared_ptr<PendingLogouts::Logout> PendingLogouts::begin(std::shared_ptr<MqttClient> connection) {
    {
        const std::lock_guard lock(state_->mutex);
        ++state_->pending;
    }
    return std::make_shared<Logout>(state_, std::move(connection));
}

bool PendingLogouts::deferWhilePending(const std::function<void()>& start,
                                       std::chrono::steady_clock::duration maxWait) {
    const std::lock_guard lock(state_->mutex);
    if (state_->pending == 0) return false;
    auto waiter = std::make_shared<WaitingStart>(state_->executor, start);
    waiter->timer().expires_after(maxWait);
    waiter->timer().async_wait([waiter](const boost::system::error_code& error) {  // on the executor
        if (!error) waiter->runOnce();
    });
    state_->waiting.push_back(std::move(waiter));
    return true;
}
