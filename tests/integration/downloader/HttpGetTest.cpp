#include "Classes/HttpGet.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/integration/downloader/HttpTestServer.h"
#include "tests/support/MosquittoBroker.h"

using tavio::test::HttpTestServer;

TEST(HttpGet, FetchesBodiesFollowsRedirectsAndKeepsTheStatus) {
    const HttpTestServer server;
    server.put("files/a.bin", std::string("zip\0bytes", 9));

    const HttpResponse ok = HttpGet::fetch(server.url("/files/a.bin"));
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_EQ(ok.body, std::string("zip\0bytes", 9));
    EXPECT_TRUE(ok.isSuccess());

    const HttpResponse redirected = HttpGet::fetch(server.url("/redirect/files/a.bin"));
    EXPECT_EQ(redirected.statusCode, 200);
    EXPECT_EQ(redirected.body, std::string("zip\0bytes", 9));

    // A finished transfer with an error status keeps its body, but is no success.
    const HttpResponse missing = HttpGet::fetch(server.url("/status/404/a.zip"));
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_TRUE(missing.body.has_value());
    EXPECT_FALSE(missing.isSuccess());
    EXPECT_FALSE(missing.error.empty());
}

TEST(HttpGet, UnfinishedTransfersGiveNoBody) {
    const HttpTestServer server;

    const HttpResponse truncated = HttpGet::fetch(server.url("/truncated/a.zip"));
    EXPECT_FALSE(truncated.body.has_value());
    EXPECT_FALSE(truncated.error.empty());

    const auto start = std::chrono::steady_clock::now();
    const HttpResponse stalled = HttpGet::fetch(server.url("/stall/a.zip"), std::chrono::seconds(1));
    EXPECT_FALSE(stalled.body.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    const HttpResponse refused =
        HttpGet::fetch("http://127.0.0.1:" + std::to_string(tavio::test::freeLoopbackPort()) + "/a.zip");
    EXPECT_FALSE(refused.body.has_value());
    EXPECT_EQ(refused.statusCode, 0);
}

TEST(HttpGet, FetchesOnlyHttpAndHttps) {
    const HttpTestServer server;
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/a.zip", "127.0.0.1/a.zip", ""}) {
        const HttpResponse response = HttpGet::fetch(url);
        EXPECT_FALSE(response.body.has_value()) << url;
        EXPECT_FALSE(response.error.empty()) << url;
    }
    // Nor does a redirect lead elsewhere.
    const HttpResponse redirected = HttpGet::fetch(server.url("/redirect-to?file:///etc/passwd"));
    EXPECT_FALSE(redirected.body.has_value());
    EXPECT_TRUE(HttpGet::hasFetchableScheme("HTTPS://host/a.zip"));
}
