#include "Classes/ExitSignalWatcher.h"

#include <csignal>

#include "platform/dispatch/QueuedWork.h"

namespace {

// nohup ignores SIGHUP, and a shell ignores SIGINT for a command it starts in the background,
// so that the command outlives them: such a signal must stay ignored.
bool isIgnored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

ExitSignalWatcher::ExitSignalWatcher(std::function<void()> onSignal) : signals_(context_) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (!isIgnored(signal)) signals_.add(signal);
    }
    signals_.async_wait([onSignal = std::move(onSignal)](const boost::system::error_code& error, int) {
        if (!error) platform::dispatch::runQueuedWork("exit signal", onSignal);
    });
    thread_ = std::thread([this] { context_.run(); });
}

ExitSignalWatcher::~ExitSignalWatcher() {
    context_.stop();
    thread_.join();
}
