#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

namespace tavio::test {

// A private HTTP server on a free loopback port for one test (http_test_server.py): serves the
// files put into it, plus status, redirect, stall and truncated-body paths, and records every
// request path it receives.
class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;  // path begins with "/"

    // Serves bytes at "/" + relativePath from now on.
    void put(const std::string& relativePath, const std::string& bytes) const;

    std::vector<std::string> requests() const;
    static std::filesystem::path scriptPath();

private:
    TempDir folder_;
    std::unique_ptr<Subprocess> process_;
    int port_ = 0;
};

}  // namespace tavio::test
