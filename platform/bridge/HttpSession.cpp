#include "platform/bridge/HttpSession.h"

#include <stdexcept>
#include <cstdint>

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>

#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/bridge/BridgeAssets.h"
#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/BridgeServerImpl.h"
#include "platform/bridge/ContentFiles.h"
#include "platform/bridge/PageConnection.h"
#include "platform/bridge/PageLinkNumbers.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

namespace beast = boost::beast;
namespace http = beast::http;
using foundation::consoleLog;

namespace {

constexpr auto requestTimeout = std::chrono::seconds(30);
// A new connection that has not sent a complete request with the secret or the page's cookie
// in this time is closed: idle strangers must not hold the server's connections.
constexpr auto strangerTimeout = std::chrono::seconds(5);
constexpr std::uint32_t maximumRequestHeaderBytes = 16 * 1024;
constexpr std::uint64_t maximumRequestBodyBytes = 64 * 1024;
constexpr std::string_view contentPrefix = "/www/";

struct SplitTarget {
    std::string_view path;
    std::string_view query;
};

SplitTarget splitTarget(std::string_view target) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return {target, {}};
    return {target.substr(0, mark), target.substr(mark + 1)};
}

std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto end = query.find('&');
        const auto pair = query.substr(0, end);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return equals == std::string_view::npos ? std::string() : ContentFiles::percentDecode(pair.substr(equals + 1));
        }
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// bridge.js as the page gets it: told the largest command the app takes.
const std::string& linkedBridgeScript() {
    static const std::string script = [] {
        std::string text(BridgeAssets::bridgeScript());
        const std::string_view placeholder = "__MAXIMUM_COMMAND_BYTES__";
        const auto at = text.find(placeholder);
        if (at == std::string::npos) throw std::logic_error("bridge.js has no place for the largest command");
        return text.replace(at, placeholder.size(), std::to_string(PageLinkNumbers::maximumCommandBytes));
    }();
    return script;
}

template <class Body>
void addCommonHeaders(http::response<Body>& response) {
    response.set(http::field::server, "tavio-bridge");
    response.set(http::field::cache_control, "no-store");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Content-Type-Options", "nosniff");
}

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// The value of one cookie in a Cookie header ("a=1; b=2"); none when it is not there.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto end = header.find(';');
        auto pair = header.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return std::nullopt;
}

beast::string_view beastView(std::string_view text) { return {text.data(), text.size()}; }

// The peer sent something that is no HTTP request, or more than the limits allow. A peer that
// closed or went quiet gets no answer.
bool isMalformedRequest(const beast::error_code& error) {
    return error.category() == beast::error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

}  // namespace

BridgeServer::Impl& HttpSession::server() { return *BridgeServer::shared().impl_; }

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, ConnectionSlots::Slot slot)
    : slot_(std::move(slot)), stream_(std::move(socket)) {}

void HttpSession::start() {
    slot_.whenPushedOut([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->stream_.close();
    });
    readRequest();
}

void HttpSession::readRequest() {
    parser_.emplace();
    parser_->header_limit(maximumRequestHeaderBytes);
    parser_->body_limit(maximumRequestBodyBytes);
    stream_.expires_after(slot_.isAdmitted() ? requestTimeout : strangerTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRequest(error); });
}

void HttpSession::onRequest(beast::error_code error) {
    if (isMalformedRequest(error)) {
        refuse(Request{}, http::status::bad_request, "Bad request");
        return;
    }
    if (error) {
        beast::error_code ignored;
        stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        return;
    }
    auto request = parser_->release();
    try {
        handle(request);
    } catch (const std::exception& error) {
        consoleLog(std::string("Bridge: could not answer a request: ") + error.what());
        refuse(request, http::status::internal_server_error, "Internal server error");
    }
}

void HttpSession::handle(Request& request) {
    cookieToSet_.reset();
    // Only a path ("/..."): a redirect puts the target after the run's own origin, where
    // "@host", ".host" or "http://host/" would name another host.
    if (!view(request.target()).starts_with('/')) {
        refuse(request, http::status::bad_request, "Bad request");
        return;
    }
    if (!server().isOwnHost(view(request[http::field::host]))) {
        refuse(request, http::status::forbidden, "Forbidden");
        return;
    }
    if (beast::websocket::is_upgrade(request)) {
        upgradeToPage(request);
        return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        refuse(request, http::status::method_not_allowed, "Method not allowed");
        return;
    }
    const auto target = splitTarget(view(request.target()));
    const auto path = ContentFiles::percentDecode(target.path);
    if (!path) {
        refuse(request, http::status::bad_request, "Bad request");
        return;
    }
    if (*path == "/bridge") {
        answerSecretCheck(request, target.query);
        return;
    }
    const auto secret = queryParameter(target.query, "secret");
    const bool secretInQuery = secret && server().isSecret(*secret);
    // The page a person opens brings the secret itself: the page needs it to reach the bridge.
    if (!secretInQuery && (*path == "/" || !hasFilesCookie(request))) {
        refuseWithoutSecret(request);
        return;
    }
    admit();
    if (secretInQuery) {
        // The cookie is set for the run's own host name only; browsers send a cookie of
        // 127.0.0.1 or localhost to every other server there.
        if (!server().isPageHost(view(request[http::field::host]))) {
            redirectToPageHost(request);
            return;
        }
        cookieToSet_ = server().cookieGrant();
    }
    if (*path == "/") {
        sendText(request, http::status::ok, "text/html; charset=utf-8", BridgeAssets::shellPage());
    } else if (*path == "/bridge.js") {
        sendText(request, http::status::ok, "text/javascript; charset=utf-8", linkedBridgeScript());
    } else if (*path == "/page-settings.json") {
        // JSON, not a script: another site's page cannot read it across origins.
        sendText(request, http::status::ok, "application/json", server().pageSettings_.dump());
    } else if (path->starts_with(contentPrefix)) {
        serveFile(request, std::string_view(*path).substr(contentPrefix.size()));
    } else {
        refuse(request, http::status::not_found, "Not found");
    }
}

// Tells a page whether the secret it holds is this run's, so that a page left open from an
// earlier run can say so instead of waiting for a bridge that never answers.
void HttpSession::answerSecretCheck(const Request& request, std::string_view query) {
    const auto secret = queryParameter(query, "secret");
    if (!secret || !server().isSecret(*secret)) {
        refuse(request, http::status::forbidden, "Forbidden");
        return;
    }
    admit();
    http::response<http::empty_body> response{http::status::no_content, request.version()};
    addCommonHeaders(response);
    response.keep_alive(request.keep_alive());
    send(std::move(response));
}

// The connection belongs to the page: it keeps its slot, and its answer gets the time that
// any answer gets.
void HttpSession::admit() {
    slot_.admit();
    stream_.expires_after(requestTimeout);
}

bool HttpSession::hasFilesCookie(const Request& request) const {
    const auto& cookies = request[http::field::cookie];
    const auto value = cookieValue(view(cookies), server().cookieName());
    return value && server().isFilesToken(*value);
}

// The link opened under 127.0.0.1 or localhost moves to the run's own host name, where the
// page's cookie stays with the page.
void HttpSession::redirectToPageHost(const Request& request) {
    redirect(request, http::status::found, view(request.target()));
}

// Only the page that this run served may drive the plug-ins: it knows the secret and comes
// from the server's own origin. Everything else is refused before any command can run.
void HttpSession::upgradeToPage(Request& request) {
    const auto target = splitTarget(view(request.target()));
    if (target.path != "/bridge") {
        refuse(request, http::status::not_found, "Not found");
        return;
    }
    const auto origin = std::string(request[http::field::origin]);
    if (!server().isOwnOrigin(origin)) {
        consoleLog("Bridge: refused a page connection from the origin " + (origin.empty() ? "(none)" : origin));
        refuse(request, http::status::forbidden, "Forbidden");
        return;
    }
    const auto secret = queryParameter(target.query, "secret");
    if (!secret || !server().isSecret(*secret)) {
        consoleLog("Bridge: refused a page connection without the right secret");
        refuse(request, http::status::forbidden, "Forbidden");
        return;
    }
    // The last message the page load had handled: a number that could change what the link
    // holds only if it is one bridge.js can send.
    const auto handledText = queryParameter(target.query, "handled");
    const auto handled = handledText ? PageLinkNumbers::from(std::string_view(*handledText)) : std::optional<std::uint64_t>(0);
    if (!handled) {
        consoleLog("Bridge: refused a page connection whose \"handled\" is not a whole number from 0 to " +
                   std::to_string(PageLinkNumbers::largestNumber));
        refuse(request, http::status::bad_request, "Bad request");
        return;
    }
    admit();
    PageConnection::Arrival arrival{queryParameter(target.query, "page"), *handled,
                                    queryParameter(target.query, "resume") == "1"};
    std::make_shared<PageConnection>(std::move(stream_), std::move(slot_), std::move(arrival),
                                     server().pageIdleTimeout_)
        ->accept(std::move(request));
}

void HttpSession::serveFile(const Request& request, std::string_view relativePath) {
    const auto& root = server().contentFolder_;
    const auto file = root.empty() ? std::nullopt : ContentFiles::resolve(root, relativePath);
    if (!file) {
        refuse(request, http::status::not_found, "Not found");
        return;
    }
    std::error_code statusError;
    const auto status = std::filesystem::status(*file, statusError);
    if (std::filesystem::is_directory(status)) {
        redirectToFolder(request);
        return;
    }
    if (!std::filesystem::is_regular_file(status)) {
        refuse(request, http::status::not_found, "Not found");
        return;
    }
    http::file_body::value_type body;
    beast::error_code error;
    body.open(file->c_str(), beast::file_mode::scan, error);
    if (error) {
        refuse(request, http::status::not_found, "Not found");
        return;
    }
    const auto size = body.size();
    if (request.method() == http::verb::head) {
        http::response<http::empty_body> response{http::status::ok, request.version()};
        addCommonHeaders(response);
        response.set(http::field::content_type, beastView(ContentFiles::mimeType(*file)));
        response.content_length(size);
        response.keep_alive(request.keep_alive());
        send(std::move(response));
        return;
    }
    http::response<http::file_body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                              std::make_tuple(http::status::ok, request.version())};
    addCommonHeaders(response);
    response.set(http::field::content_type, beastView(ContentFiles::mimeType(*file)));
    response.content_length(size);
    response.keep_alive(request.keep_alive());
    send(std::move(response));
}

// "/www/sub" names a folder: its page is "/www/sub/", where the page's relative links resolve.
void HttpSession::redirectToFolder(const Request& request) {
    const auto target = splitTarget(view(request.target()));
    std::string path(target.path);
    path += '/';
    if (!target.query.empty()) {
        path += '?';
        path += target.query;
    }
    redirect(request, http::status::moved_permanently, path);
}

// Every Location is absolute, on the run's own origin: a path beginning with "//" on its own
// would name another host. The path begins with "/" (see handle()), which ends the origin.
void HttpSession::redirect(const Request& request, http::status status, std::string_view path) {
    const auto location = server().pageOrigin() + std::string(path);
    http::response<http::string_body> response{status, request.version()};
    addCommonHeaders(response);
    response.set(http::field::location, location);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    const auto body = "Moved to " + location + "\n";
    if (request.method() != http::verb::head) response.body() = body;
    response.content_length(body.size());
    response.keep_alive(request.keep_alive());
    send(std::move(response));
}

void HttpSession::sendText(const Request& request, http::status status, std::string_view contentType,
                           std::string_view body) {
    http::response<http::string_body> response{status, request.version()};
    addCommonHeaders(response);
    response.set(http::field::content_type, beastView(contentType));
    if (request.method() != http::verb::head) response.body() = std::string(body);
    response.content_length(body.size());
    response.keep_alive(request.keep_alive());
    send(std::move(response));
}

void HttpSession::refuse(const Request& request, http::status status, std::string_view reason) {
    http::response<http::string_body> response{status, request.version()};
    addCommonHeaders(response);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(reason) + "\n";
    response.prepare_payload();
    response.keep_alive(false);
    send(std::move(response));
}

// Refused for want of the secret: a person who opened a wrong or old link reads what to do.
void HttpSession::refuseWithoutSecret(const Request& request) {
    http::response<http::string_body> response{http::status::forbidden, request.version()};
    addCommonHeaders(response);
    response.set(http::field::content_type, "text/html; charset=utf-8");
    if (request.method() != http::verb::head) response.body() = std::string(BridgeAssets::linkProblemPage());
    response.content_length(BridgeAssets::linkProblemPage().size());
    response.keep_alive(false);
    send(std::move(response));
}

template <class Response>
void HttpSession::send(Response response) {
    if (cookieToSet_) response.set(http::field::set_cookie, *cookieToSet_);
    auto held = std::make_shared<Response>(std::move(response));
    const bool keepAlive = held->keep_alive();
    responseInFlight_ = held;
    http::async_write(stream_, *held, [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
        self->onWritten(keepAlive, error);
    });
}

void HttpSession::onWritten(bool keepAlive, beast::error_code error) {
    responseInFlight_.reset();
    if (error || !keepAlive) {
        beast::error_code ignored;
        stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        return;
    }
    readRequest();
}

}  // namespace platform::bridge
