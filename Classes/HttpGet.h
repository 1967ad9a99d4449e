#pragma once

#include <chrono>
#include <optional>
#include <string>

// What one GET brought back. A transfer that did not finish (refused, timed out, cut short)
// has no body and an error text; a finished one has its status code and its body, whatever
// the status.
struct HttpResponse {
    long statusCode = 0;  // 0 when no response arrived
    std::optional<std::string> body;
    std::string error;

    bool isSuccess() const { return body.has_value() && statusCode >= 200 && statusCode < 300; }
};

// A plain, synchronous HTTP(S) GET with libcurl on the calling thread: redirects followed,
// only http:// and https:// (also across redirects). The time-out is an idle time-out: the
// transfer fails when nothing arrives for that long, however long the whole body takes.
class HttpGet {
public:
    static constexpr std::chrono::seconds defaultTimeout{60};

    static HttpResponse fetch(const std::string& url, std::chrono::seconds timeout = defaultTimeout);

    static bool hasFetchableScheme(const std::string& url);
};
