#include "Classes/ExitSignalWatcher.h"

#include <csignal>

#include "platform/dispatch/QueuedWork.h"

ExitSignalWatcher::ExitSignalWatcher(std::function<void()> onSignal) : signals_(context_, SIGINT, SIGTERM, SIGHUP) {
    signals_.async_wait([onSignal = std::move(onSignal)](const boost::system::error_code& error, int) {
        if (!error) platform::dispatch::runQueuedWork("exit signal", onSignal);
    });
    thread_ = std::thread([this] { context_.run(); });
}

ExitSignalWatcher::~ExitSignalWatcher() {
    context_.stop();
    thread_.join();
}
