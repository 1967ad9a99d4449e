#pragma once

#include <utility>  // before Asio in C++20

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/bridge/BridgeServer.h"

namespace platform::bridge {

// One HTTP connection to the bridge server: serves the shell page, bridge.js and the content
// folder, and hands an authorised WebSocket upgrade on to a PageConnection. Runs on the main
// run loop.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    explicit HttpSession(boost::asio::ip::tcp::socket socket);
    void start();

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    static BridgeServer::Impl& server();

    void readRequest();
    void onRequest(boost::beast::error_code error);
    void handle(Request& request);
    void upgradeToPage(Request& request);
    void serveFile(const Request& request, std::string_view relativePath);
    void sendText(const Request& request, boost::beast::http::status status, std::string_view contentType,
                  std::string_view body);
    void refuse(const Request& request, boost::beast::http::status status, std::string_view reason);

    template <class Response>
    void send(Response response);
    void onWritten(bool keepAlive, boost::beast::error_code error);

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::shared_ptr<void> responseInFlight_;
};

}  // namespace platform::bridge
