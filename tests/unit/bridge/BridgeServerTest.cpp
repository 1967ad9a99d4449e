#include <gtest/gtest.h>

#include <utility>  // before Asio in C++20

#include <memory>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "platform/bridge/BridgeServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"

namespace {

namespace asio = boost::asio;
using platform::bridge::BridgeServer;
using platform::dispatch::MainQueue;
using platform::dispatch::Owned;

// Destroying the server aborts its pending accept, whose handler runs later on the main queue,
// whether or not a connection was waiting to be taken. It may not touch the server
// (AddressSanitizer reports it if it does).
TEST(BridgeServerTest, AnAcceptAbortedByTheServersEndTouchesNothing) {
    for (const bool connectionWaiting : {false, true}) {
        SCOPED_TRACE(connectionWaiting ? "a connection was waiting" : "no connection was waiting");
        Owned<MainQueue> mainQueue;
        auto& context = mainQueue->context();
        auto server = std::make_unique<Owned<BridgeServer>>();
        (*server)->start(0);
        asio::ip::tcp::socket client(context);
        if (connectionWaiting) {
            client.connect({asio::ip::address_v4::loopback(), (*server)->port()});
        }
        asio::post(context, [&] { server.reset(); });
        context.poll();
        EXPECT_EQ(server, nullptr);
        context.poll();
    }
}

}  // namespace
