#pragma once

#include <utility>  // before Asio in C++20

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/ConnectionSlots.h"

namespace platform::bridge {

// One HTTP connection to the bridge server: serves the shell page, bridge.js and the content
// folder, and hands an authorised WebSocket upgrade on to a PageConnection. Every request
// carries the run's secret in its query, or else the page's cookie, which a request with the
// secret set and which opens the files only. A connection without either in its first request
// is a stranger, closed after a few seconds or when the server needs its slot. Runs on the
// main run loop.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, ConnectionSlots::Slot slot);
    void start();

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    static BridgeServer::Impl& server();

    void readRequest();
    void onRequest(boost::beast::error_code error);
    void handle(Request& request);
    void upgradeToPage(Request& request);
    void answerSecretCheck(const Request& request, std::string_view query);
    void admit();
    bool hasFilesCookie(const Request& request) const;
    void redirectToPageHost(const Request& request);
    void redirect(const Request& request, boost::beast::http::status status, std::string_view path);
    void serveFile(const Request& request, std::string_view relativePath);
    void redirectToFolder(const Request& request);
    void sendText(const Request& request, boost::beast::http::status status, std::string_view contentType,
                  std::string_view body);
    void refuse(const Request& request, boost::beast::http::status status, std::string_view reason);
    void refuseWithoutSecret(const Request& request);

    template <class Response>
    void send(Response response);
    void onWritten(bool keepAlive, boost::beast::error_code error);

    ConnectionSlots::Slot slot_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::shared_ptr<void> responseInFlight_;
    // Set-Cookie of the response being made: a request that brought the secret in its query.
    std::optional<std::string> cookieToSet_;
};

}  // namespace platform::bridge
