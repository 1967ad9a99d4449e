/*
 * Performs one blocking HTTP(S) GET per call with its own libcurl easy handle. fetch checks the
 * scheme, runs libcurl's global set-up once per process, then creates a handle whose unique_ptr
 * frees it on every return path. It sets the options, gathers the body through appendToBody into a
 * local string, and reports the status code and any error in an HttpResponse. The only state
 * shared between calls is the once flag.
 */
#include "Classes/HttpGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

// Lets the unique_ptr free the handle on each early return as well as at the end.
struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// curl_global_init must not run twice or concurrently, so call_once runs it exactly once even when
// several threads start their first fetch together.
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

// Runs on the calling thread inside curl_easy_perform; must not throw into C.
size_t appendToBody(char* data, size_t size, size_t count, void* userData) {
    const size_t length = size * count;
    try {
        static_cast<std::string*>(userData)->append(data, length);
        return length;
    } catch (...) {
        // Any count other than length makes curl stop, so a body that cannot be stored becomes a
        // transfer error instead of an exception crossing C frames.
        return 0;  // curl ends the transfer with a write error
    }
}

}  // namespace

bool HttpGet::hasFetchableScheme(const std::string& url) {
    // curl reads url.c_str(), which would end at an embedded NUL and fetch something other than
    // the text checked here.
    if (url.find('\0') != std::string::npos) return false;
    return startsWithIgnoringCase(url, "http://") || startsWithIgnoringCase(url, "https://");
}

HttpResponse HttpGet::fetch(const std::string& url, std::chrono::seconds timeout) {
    HttpResponse response;
    if (!hasFetchableScheme(url)) {
        response.error = "unsupported URL: " + url;
        return response;
    }
    initialiseCurlOnce();
    const CurlEasy curl(curl_easy_init());
    if (!curl) {
        response.error = "could not create a transfer";
        return response;
    }

    std::string body;
    char errorText[CURL_ERROR_SIZE] = {};
    // The one value bounds both the connection and idleness: with 60 the connection must be made
    // within 60 s, and the transfer fails after 60 s under one byte per second.
    const long idleSeconds = static_cast<long>(timeout.count());
    CURL* const handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Limiting both the first request and redirects to http and https keeps a redirect from
    // reaching any other scheme.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // Less than one byte per second for the whole window counts as idle.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    // Keeps libcurl from using signals for its time-outs, which it needs when the program runs
    // other threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode outcome = curl_easy_perform(handle);
    // Read even when the transfer failed, so a reply cut off after its headers still reports its
    // code; it stays 0 when none arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.statusCode);
    if (outcome != CURLE_OK) {
        response.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(outcome);
        return response;
    }
    response.body = std::move(body);
    // A finished non-2xx reply keeps its body and also gets an error, e.g. 404 gives "HTTP status
    // 404".
    if (!response.isSuccess()) response.error = "HTTP status " + std::to_string(response.statusCode);
    return response;
}
