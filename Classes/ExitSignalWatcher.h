#pragma once

#include <utility>  // before Asio in C++20

#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

// Waits for SIGINT, SIGTERM or SIGHUP (the terminal closed) on a thread of its own, so that the
// signal is seen at once even while the main thread is busy: a download on the main thread holds
// its run loop for as long as the server takes. A signal that was ignored when the watcher
// started (nohup's SIGHUP) stays ignored.
class ExitSignalWatcher {
public:
    // onSignal runs on the watcher's thread, once, at the first of the signals.
    explicit ExitSignalWatcher(std::function<void()> onSignal);
    // Stops waiting; the watched signals get their default handling again.
    ~ExitSignalWatcher();
    ExitSignalWatcher(const ExitSignalWatcher&) = delete;
    ExitSignalWatcher& operator=(const ExitSignalWatcher&) = delete;

private:
    boost::asio::io_context context_;
    boost::asio::signal_set signals_;
    std::thread thread_;
};
