#pragma once

#include <chrono>
#include <string>

namespace platform::foundation {

class AtomicFileWriter;

// What one GET did with its body.
struct HttpResponse {
    enum class Outcome {
        NoReply,      // nothing usable arrived: refused, timed out, cut short, or not an http(s) URL
        ErrorStatus,  // the server answered with a status outside 2xx; its body was not kept
        Unwritable,   // a 2xx body that could not be written
        Body,         // the whole 2xx body is in the writer, not yet committed
        Stopped,      // the application is ending: cut short, or never started
    };

    Outcome outcome = Outcome::NoReply;
    long statusCode = 0;  // of the last response; 0 when none arrived
    std::string error;    // why there is no body, for the log

    bool hasBody() const { return outcome == Outcome::Body; }
};

// A plain, synchronous HTTP(S) GET with libcurl on the calling thread: redirects followed,
// only http:// and https:// (also across redirects). The body streams into the caller's
// AtomicFileWriter, so that only a whole 2xx body can ever be committed to its target and
// nothing holds it in memory. The time-out is an idle time-out: the transfer fails when
// nothing arrives for that long, however long the whole body takes. Once TransferStop has
// been told to stop, a transfer ends within about a second, and none starts.
class HttpGet {
public:
    static constexpr std::chrono::seconds defaultTimeout{60};

    static HttpResponse fetch(const std::string& url, AtomicFileWriter& body,
                              std::chrono::seconds timeout = defaultTimeout);

    static bool hasFetchableScheme(const std::string& url);
};

}  // namespace platform::foundation
