/*
 * Exercises HttpGet::fetch against the local test server, a refused loopback port and a listener
 * that never accepts, always writing through an AtomicFileWriter. fetchTo commits only when the
 * response reports a whole body, so counting the files left in the folder shows that error
 * statuses, cut or stalled transfers, unwritable targets and stops leave nothing behind, not even
 * temporary files. Each test checks the Outcome and status code the fetch reports. One test owns a
 * TransferStop and stops transfers while they are connecting, waiting or streaming.
 */
#include "platform/foundation/HttpGet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <list>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/dispatch/ProcessInstance.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/TransferStop.h"
#include "tests/integration/downloader/HttpTestServer.h"
#include "tests/support/Files.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using tavio::test::HttpTestServer;
using tavio::test::readFile;
using tavio::test::TempDir;
using platform::foundation::AtomicFileWriter;
using platform::foundation::HttpGet;
using platform::foundation::HttpResponse;
using platform::foundation::TransferStop;
using Outcome = HttpResponse::Outcome;

namespace {

// Fetches into a writer for target and commits what the fetch says is a whole body.
HttpResponse fetchTo(const std::string& url, const fs::path& target,
                     std::chrono::seconds timeout = HttpGet::defaultTimeout) {
    // Nothing appears at target unless commit is called; the folder counts in the tests confirm
    // this for every outcome without a body.
    AtomicFileWriter writer(target);
    const HttpResponse response = HttpGet::fetch(url, writer, timeout);
    if (response.hasBody()) {
        EXPECT_TRUE(writer.commit()) << url;
    }
    return response;
}

size_t filesIn(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A loopback port whose backlog is full: a connect to it neither completes nor fails.
class HangingListener {
public:
    // With a backlog of 0, the four non-blocking connects that are never accepted fill the
    // listener's queue, so a later connect from the fetch stays pending.
    HangingListener() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
        acceptor_.listen(0);
        for (int i = 0; i < 4; ++i) {
            auto& socket = fillers_.emplace_back(io_);
            socket.open(boost::asio::ip::tcp::v4());
            socket.non_blocking(true);
            // Not Asio's connect, which waits for the connection even on a non-blocking socket.
            const auto endpoint = acceptor_.local_endpoint();
            ::connect(socket.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size()));
        }
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    // A list, so sockets already made stay where they are as more are added.
    std::list<boost::asio::ip::tcp::socket> fillers_;
};

}  // namespace

TEST(HttpGet, StreamsWholeBodiesFollowsRedirectsAndKeepsTheStatus) {
    const HttpTestServer server;
    const TempDir dir;
    // A body of more than 3 MiB, fetched through a redirect, must arrive whole and still have
    // status 200.
    const std::string big(3 * 1024 * 1024 + 7, 'z');
    // The length 9 is given explicitly so the bytes after the embedded NUL are kept.
    server.put("files/a.bin", std::string("zip\0bytes", 9));
    server.put("files/big.bin", big);

    HttpResponse response = fetchTo(server.url("/files/a.bin"), dir / "a.bin");
    EXPECT_EQ(response.outcome, Outcome::Body);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(readFile(dir / "a.bin"), std::string("zip\0bytes", 9));

    response = fetchTo(server.url("/redirect/files/big.bin"), dir / "big.bin");
    EXPECT_EQ(response.outcome, Outcome::Body);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(readFile(dir / "big.bin") == big);

    EXPECT_EQ(filesIn(dir.path()), 2u) << "no temporary file stays behind";
}

TEST(HttpGet, AnErrorStatusKeepsNoBody) {
    const HttpTestServer server;
    const TempDir dir;
    for (const int status : {404, 500}) {
        const HttpResponse response = fetchTo(server.url("/status/" + std::to_string(status) + "/a.zip"), dir / "a.zip");
        EXPECT_EQ(response.outcome, Outcome::ErrorStatus) << status;
        EXPECT_EQ(response.statusCode, status);
        // The error text carries the status code, for example "HTTP status 404".
        EXPECT_EQ(response.error, "HTTP status " + std::to_string(status));
    }
    EXPECT_EQ(filesIn(dir.path()), 0u);
}

TEST(HttpGet, UnfinishedOrUnwritableTransfersGiveNoBody) {
    const HttpTestServer server;
    const TempDir dir;
    server.put("a.zip", "body");

    const HttpResponse truncated = fetchTo(server.url("/truncated/a.zip"), dir / "a.zip");
    // A cut body counts as no reply, not as a body, so nothing is committed.
    EXPECT_EQ(truncated.outcome, Outcome::NoReply);
    EXPECT_FALSE(truncated.error.empty());

    // The idle time-out ends a transfer that stalls; without it the server would hold on for
    // two minutes. The bound is generous for a loaded machine.
    const auto idle = std::chrono::seconds(1);
    const auto stallStart = std::chrono::steady_clock::now();
    const HttpResponse stalled = fetchTo(server.url("/stall/a.zip"), dir / "a.zip", idle);
    EXPECT_LT(std::chrono::steady_clock::now() - stallStart, 10 * idle);
    EXPECT_EQ(stalled.outcome, Outcome::NoReply);

    const HttpResponse refused =
        fetchTo("http://127.0.0.1:" + std::to_string(tavio::test::freeLoopbackPort()) + "/a.zip", dir / "a.zip");
    // A refused connection carries status 0, since no reply arrived.
    EXPECT_EQ(refused.outcome, Outcome::NoReply);
    EXPECT_EQ(refused.statusCode, 0);

    const HttpResponse unwritable = fetchTo(server.url("/a.zip"), dir / "missing-folder" / "a.zip");
    EXPECT_EQ(unwritable.outcome, Outcome::Unwritable);
    // The server answered 200, but the target's folder is missing, so the body could not be
    // written.
    EXPECT_EQ(unwritable.statusCode, 200);

    EXPECT_EQ(filesIn(dir.path()), 0u);
}

TEST(HttpGet, FetchesOnlyHttpAndHttps) {
    const HttpTestServer server;
    const TempDir dir;
    // Other schemes, a URL with no scheme and the empty string all end as NoReply with an error
    // before any request.
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/a.zip", "127.0.0.1/a.zip", ""}) {
        const HttpResponse response = fetchTo(url, dir / "a");
        EXPECT_EQ(response.outcome, Outcome::NoReply) << url;
        EXPECT_FALSE(response.error.empty()) << url;
    }
    // Nor does a redirect lead elsewhere.
    const HttpResponse redirected = fetchTo(server.url("/redirect-to?file:///etc/passwd"), dir / "a");
    EXPECT_NE(redirected.outcome, Outcome::Body);
    EXPECT_FALSE(fs::exists(dir / "a"));
    // The scheme check ignores case.
    EXPECT_TRUE(HttpGet::hasFetchableScheme("HTTPS://host/a.zip"));
}

// The exit's stop: transfers that trickle, wait for their first byte or wait to connect all end
// soon after it, keep nothing, and no transfer starts afterwards.
TEST(HttpGet, AStopEndsTransfersInFlightAndStartsNoNewOne) {
    const HttpTestServer server;
    const TempDir dir;
    server.put("a.zip", "body");
    // This test's own stop, made the process's one for its lifetime; the other tests keep theirs.
    platform::dispatch::Owned<TransferStop> stop;
    const HangingListener hanging;
    auto connecting = std::async(std::launch::async, [&] { return fetchTo(hanging.url("/c.zip"), dir / "c.zip"); });
    auto trickling = std::async(std::launch::async, [&] { return fetchTo(server.url("/trickle/a.zip"), dir / "a.zip"); });
    auto stalled = std::async(std::launch::async, [&] { return fetchTo(server.url("/stall/b.zip"), dir / "b.zip"); });
    const auto waitStart = std::chrono::steady_clock::now();
    // Only the two server transfers can reach it; the hanging connect never does, so the loop
    // waits for exactly two requests.
    while (server.requests().size() < 2 && std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(server.requests().size(), 2u) << "both transfers under way";

    stop->stopAll();
    // Generous for a loaded machine: either transfer would otherwise take a minute.
    for (auto* transfer : {&trickling, &stalled, &connecting}) {
        ASSERT_EQ(transfer->wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const HttpResponse response = transfer->get();
        EXPECT_EQ(response.outcome, Outcome::Stopped);
        EXPECT_EQ(response.error, "stopped by the exit");
    }

    // After the stop a new fetch ends as Stopped without sending a request.
    const HttpResponse later = fetchTo(server.url("/a.zip"), dir / "a.zip");
    EXPECT_EQ(later.outcome, Outcome::Stopped);
    EXPECT_EQ(server.requests().size(), 2u) << "no request after the stop";
    EXPECT_EQ(filesIn(dir.path()), 0u) << "no temporary file stays behind";
}
