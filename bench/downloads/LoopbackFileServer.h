#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// Serves the files of one folder over HTTP/1.1 on a free loopback port, from a child process
// of its own so that it adds nothing to the measured programs: one connection at a time,
// "Connection: close", bodies sent with sendfile(2). 404 for anything that is not a file there.
class LoopbackFileServer {
public:
    explicit LoopbackFileServer(std::filesystem::path root);
    ~LoopbackFileServer();
    LoopbackFileServer(const LoopbackFileServer&) = delete;
    LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

    std::string url(const std::string& name) const;

private:
    int port_ = 0;
    pid_t child_ = -1;
};
