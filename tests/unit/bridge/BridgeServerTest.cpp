#include <gtest/gtest.h>

#include <utility>  // before Asio in C++20

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/bridge/BridgeServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/foundation/ConsoleLog.h"
#include "tests/support/MainLoopThread.h"
#include "tests/support/TempDir.h"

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

struct RawAnswer {
    int status = 0;  // 0: the connection closed without an answer
    std::optional<std::string> location;
};

// Sends one request exactly as written and reads the answer until the server closes.
RawAnswer sendRaw(std::uint16_t port, const std::string& request) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer(request));
    std::string bytes;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(bytes), error);
    RawAnswer answer;
    if (bytes.starts_with("HTTP/1.1 ") && bytes.size() >= 12) answer.status = std::stoi(bytes.substr(9, 3));
    const auto headersEnd = bytes.find("\r\n\r\n");
    const std::string field = "\r\nLocation: ";
    const auto at = bytes.find(field);
    if (at != std::string::npos && at < headersEnd) {
        const auto start = at + field.size();
        answer.location = bytes.substr(start, bytes.find("\r\n", start) - start);
    }
    return answer;
}

// The process's bridge server on a main loop of its own, serving a content folder with one
// sub-folder.
class BridgeServerRequests : public ::testing::Test {
protected:
    BridgeServerRequests() {
        std::filesystem::create_directories(content_ / "sub");
        (*server_)->setContentFolder(content_.path());
        const std::string url = (*server_)->start(0);
        const auto secretAt = url.find("/?secret=");
        origin_ = url.substr(0, secretAt);
        secret_ = url.substr(secretAt + 9);
    }
    ~BridgeServerRequests() override {
        MainQueue::shared().sync([this] { server_.reset(); });
    }

    std::uint16_t port() { return (*server_)->port(); }

    Owned<MainQueue> mainQueue_;
    std::optional<Owned<BridgeServer>> server_{std::in_place};
    tavio::test::TempDir content_;
    tavio::test::MainLoopThread mainLoop_;
    std::string origin_;  // "http://tavio-<hex>.localhost:<port>"
    std::string secret_;
};

// With the right secret, a redirect moves the browser: its Location must name the run's own
// origin whatever the target held, and a target that is not a path cannot be redirected at all.
TEST_F(BridgeServerRequests, TargetsThatAreNotAPathAreRefusedAndRedirectsStayOnTheRunsOwnOrigin) {
    const std::string query = "?secret=" + secret_;
    const std::string loopback = "127.0.0.1:" + std::to_string(port());
    const std::string pageHost = origin_.substr(std::string("http://").size());
    struct Case {
        std::string target;
        std::string host;
        int status;  // 400, or a redirect
    };
    const std::vector<Case> cases = {
        {"@evil.example/" + query, loopback, 400},
        {".evil.example/" + query, loopback, 400},
        {"evil.example/" + query, loopback, 400},
        {"http://evil.example/" + query, loopback, 400},
        {"http://" + pageHost + "/" + query, loopback, 400},
        {"*", loopback, 400},
        {"", loopback, 400},
        {"//evil.example/" + query, loopback, 302},
        {"/\\evil.example/" + query, loopback, 302},
        {"/" + query, loopback, 302},
        {"/www/sub" + query, pageHost, 301},
        {"/www/sub", pageHost, 403},  // neither the secret nor the cookie: refused, not moved
    };
    for (const auto& [target, host, status] : cases) {
        SCOPED_TRACE(target + " at " + host);
        const RawAnswer answer = sendRaw(port(), "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                                     "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.status, status);
        if (status == 301 || status == 302) {
            ASSERT_TRUE(answer.location);
            // After the origin, "/" ends the authority: no path can name another host.
            EXPECT_TRUE(answer.location->starts_with(origin_ + "/")) << *answer.location;
        } else {
            EXPECT_EQ(answer.location, std::nullopt);
        }
    }
}

// Banners wait for a page up to a cap; the oldest that makes room is logged, as every other
// message the page will not get is.
TEST_F(BridgeServerRequests, AWaitingBannerDroppedAtTheCapIsLogged) {
    constexpr int cap = 20;
    platform::foundation::ConsoleLog::Capture log;
    const auto droppedLines = [&] {
        std::vector<std::string> dropped;
        for (const auto& line : log.lines()) {
            if (line.starts_with("Bridge: dropped")) dropped.push_back(line);
        }
        return dropped;
    };
    const auto show = [&](int number) {
        MainQueue::shared().sync(
            [&] { (*server_)->showBanner({{"title", "banner " + std::to_string(number)}, {"body", "body"}}); });
    };
    for (int number = 1; number <= cap; ++number) show(number);
    EXPECT_TRUE(droppedLines().empty()) << "nothing is lost up to the cap";

    show(cap + 1);
    const auto dropped = droppedLines();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_TRUE(dropped[0].starts_with("Bridge: dropped 1 message (")) << dropped[0];
    EXPECT_TRUE(dropped[0].ends_with("only the newest " + std::to_string(cap) + " banners wait for a page: a banner")) << dropped[0];
}

}  // namespace
