/*
 * Runs one blocking GET through libcurl on the calling thread, streaming each received chunk of a
 * 2xx body into the caller's AtomicFileWriter. writeBody refuses a non-2xx body or a failed
 * append, abortWhenStopped polls the shared TransferStop, and outcomeOf then combines curl's
 * result code, the BodySink flags and the final status into one HttpResponse. curl's global setup
 * runs once per process, before the first handle is made.
 */
#include "platform/foundation/HttpGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/TransferStop.h"

namespace platform::foundation {

namespace {

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// Fewer, larger hand-overs than curl's 16 KiB default: each one is a write to the file.
constexpr long receiveBufferBytes = 256 * 1024;

// curl_global_init must run before any handle is created and is not itself thread-safe, so
// call_once guards it when several threads fetch at once.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool isSuccessStatus(long status) { return status >= 200 && status < 300; }

// Shared by fetch and writeBody for one transfer; its flags tell outcomeOf which of the two
// refusals ended it.
struct BodySink {
    CURL* handle;
    AtomicFileWriter& writer;
    bool errorStatus = false;  // the body belongs to a non-2xx response: not wanted
    bool writeFailed = false;
};

// Runs on the calling thread inside curl_easy_perform; must not throw into C. Answering
// fewer bytes than given ends the transfer with a write error.
size_t writeBody(char* data, size_t size, size_t count, void* userData) {
    // The status is read on every chunk, so a non-2xx body is refused from its first byte, before
    // anything reaches the writer.
    auto& sink = *static_cast<BodySink*>(userData);
    long status = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
    if (!isSuccessStatus(status)) {
        sink.errorStatus = true;
        return 0;
    }
    const size_t length = size * count;
    if (!sink.writer.append(std::string_view(data, length))) {
        sink.writeFailed = true;
        return 0;
    }
    return length;
}

// Runs on the calling thread inside curl_easy_perform, at least once a second whatever the
// transfer is doing (resolving, connecting, waiting): non-zero aborts the transfer.
int abortWhenStopped(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const TransferStop*>(userData)->stopped() ? 1 : 0;
}

HttpResponse stoppedResponse(long statusCode) {
    HttpResponse response;
    response.outcome = HttpResponse::Outcome::Stopped;
    response.statusCode = statusCode;
    response.error = "stopped by the exit";
    return response;
}

// Checked in order: a stop wins over everything, then a non-2xx status (whether writeBody refused
// a body or none came), then a failed write, then success; anything else stays NoReply. A 404 with
// an HTML body ends in a write error, yet errorStatus makes it ErrorStatus with "HTTP status 404".
HttpResponse outcomeOf(CURLcode code, const BodySink& sink, long statusCode, const char* errorText) {
    if (code == CURLE_ABORTED_BY_CALLBACK) return stoppedResponse(statusCode);
    HttpResponse response;
    response.statusCode = statusCode;
    if (sink.errorStatus || (code == CURLE_OK && !isSuccessStatus(statusCode))) {
        response.outcome = HttpResponse::Outcome::ErrorStatus;
        response.error = "HTTP status " + std::to_string(statusCode);
    } else if (sink.writeFailed) {
        response.outcome = HttpResponse::Outcome::Unwritable;
        response.error = "the body could not be written";
    } else if (code == CURLE_OK) {
        response.outcome = HttpResponse::Outcome::Body;
    } else {
        // Prefers curl's own message when it filled the buffer, falling back to the generic text
        // for the code.
        response.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    }
    return response;
}

}  // namespace

bool HttpGet::hasFetchableScheme(const std::string& url) {
    // curl reads the URL through c_str(), which stops at the first NUL, so a URL holding one would
    // be fetched shorter than it was checked.
    if (url.find('\0') != std::string::npos) return false;
    return startsWithIgnoringCase(url, "http://") || startsWithIgnoringCase(url, "https://");
}

HttpResponse HttpGet::fetch(const std::string& url, AtomicFileWriter& body, std::chrono::seconds timeout) {
    HttpResponse response;
    if (!hasFetchableScheme(url)) {
        response.error = "unsupported URL: " + url;
        return response;
    }
    TransferStop& stop = TransferStop::shared();
    // A stop already requested means no transfer starts at all; status 0 shows that nothing
    // arrived.
    if (stop.stopped()) return stoppedResponse(0);
    initialiseCurlOnce();
    // Held by CurlEasy so the handle is cleaned up on every return path.
    const CurlEasy curl(curl_easy_init());
    if (!curl) {
        response.error = "could not create a transfer";
        return response;
    }

    CURL* const handle = curl.get();
    BodySink sink{handle, body};
    // Zeroed so that an empty first byte means curl wrote no message.
    char errorText[CURL_ERROR_SIZE] = {};
    const long idleSeconds = static_cast<long>(timeout.count());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Together with the next line, limits both the first request and every redirect target to http
    // and https.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // Less than one byte per second for the whole window counts as idle.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    // Keeps curl from raising signals to enforce its timeouts, as a multi-threaded program needs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenStopped);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
    // Progress reporting must be switched on for curl to call abortWhenStopped at all.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(handle);
    long statusCode = 0;
    // Read after the transfer, this is the status of the last response in a redirect chain, or 0
    // when none arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &statusCode);
    return outcomeOf(code, sink, statusCode, errorText);
}

}  // namespace platform::foundation
