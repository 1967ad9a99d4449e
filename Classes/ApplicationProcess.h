#pragma once

#include <utility>  // before Asio in C++20

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/bridge/BridgeServer.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/dispatch/ServiceLane.h"
#include "platform/foundation/TransferStop.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ApplicationDelegate.h"

// What the application's process runs on, owned by main(): the main run loop, the global
// queue, the service lane, the bridge server and the application object, made in that order
// and destroyed in the reverse order. run() serves until SIGINT, SIGTERM, SIGHUP or end(), then
// shuts down:
//   1. the page's commands are refused and HTTP transfers are stopped (at the signal itself,
//      even while a download holds the run loop);
//   2. every MQTT connection is disconnected, in-flight QoS 1 and 2 messages given time;
//   3. the bridge server stops;
//   4. the global queue, then the service lane, run what they hold and their threads end;
//   5. the run loop stops;
//   6. the delegate goes, the MQTT handles are destroyed, then the members in reverse order.
class ApplicationProcess {
public:
    // How long in-flight messages get to complete when connections are closed at the end.
    static constexpr std::chrono::milliseconds disconnectTimeout{5000};

    ApplicationProcess();
    ~ApplicationProcess();
    ApplicationProcess(const ApplicationProcess&) = delete;
    ApplicationProcess& operator=(const ApplicationProcess&) = delete;

    // Listens for the page; see BridgeServer::start. Before run().
    std::string startServing(std::uint16_t port);

    // The application's main: delivers the launch to the delegate on the run loop, serves until
    // the end and shuts down. Answers the exit status.
    int run(std::shared_ptr<platform::uikit::ApplicationDelegate> delegate);

    // A normal end: starts the shutdown. Any thread.
    void end();

private:
    void beginShutdownOnMainThread();
    void shutDownOnShutdownThread();  // steps 2 to 5

    // First: the queues' threads may look at it until they are joined.
    platform::dispatch::Owned<platform::foundation::TransferStop> transferStop_;
    platform::dispatch::Owned<platform::dispatch::MainQueue> mainQueue_;
    platform::dispatch::Owned<platform::dispatch::GlobalQueue> globalQueue_;
    platform::dispatch::Owned<platform::dispatch::ServiceLane> serviceLane_;
    platform::dispatch::Owned<platform::bridge::BridgeServer> bridgeServer_;
    platform::dispatch::Owned<platform::uikit::Application> application_;
    std::atomic<bool> ending_{false};
    std::thread shutdownThread_;
};
