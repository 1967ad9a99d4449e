/*
 * Drives the page's end of a bridge WebSocket from a test. The private constructor connects to the
 * loopback address and performs the handshake, and the other calls then read from or write to that
 * one stream. Every incoming frame goes through take, which returns numbered messages, records the
 * native side's "taken" count and keeps the last handled number that confirm and readSlowly send
 * back. Every call blocks on the object's own io_context.
 */
#include "tests/unit/bridge/PageSocket.h"

#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace tavio::test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// With page "a" and handledThrough 3, the query is "&page=a&handled=3", which is appended after
// the secret.
PageSocket::PageSocket(const std::string& url, const std::string& pageId, std::uint64_t handledThrough,
                       std::optional<int> receiveBufferBytes)
    : PageSocket(url, Query{"&page=" + pageId + "&handled=" + std::to_string(handledThrough)}, receiveBufferBytes) {}

PageSocket PageSocket::withQuery(const std::string& url, const std::string& query) {
    return PageSocket(url, Query{query}, std::nullopt);
}

PageSocket::PageSocket(const std::string& url, Query query, std::optional<int> receiveBufferBytes) {
    // The port is the text between the last ':' and the next '/', and the origin is everything
    // before that '/'. The url's host is used only in the Host and Origin headers, because the
    // connection always goes to 127.0.0.1.
    const auto portAt = url.rfind(':') + 1;
    const auto port = url.substr(portAt, url.find('/', portAt) - portAt);
    const auto origin = url.substr(0, url.find('/', portAt));
    auto& tcp = beast::get_lowest_layer(socket_);
    tcp.open(boost::asio::ip::tcp::v4());
    // The socket is opened first so that the buffer size can be set before it connects.
    if (receiveBufferBytes) tcp.set_option(boost::asio::socket_base::receive_buffer_size(*receiveBufferBytes));
    boost::asio::ip::tcp::resolver resolver(context_);
    boost::asio::connect(tcp, resolver.resolve("127.0.0.1", port));
    socket_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
    // Zero lifts Beast's limit on message size, so long messages are never refused while reading.
    socket_.read_message_max(0);
    // The target is everything after "secret=" in the url, followed by the query text.
    socket_.handshake(origin.substr(origin.find("//") + 2),
                      "/bridge?secret=" + url.substr(url.find("secret=") + 7) + query.text);
}

PageSocket::Message PageSocket::read() {
    for (;;) {
        socket_.read(buffer_);
        const auto frame = beast::buffers_to_string(buffer_.data());
        // The buffer is emptied after each message, so the next read starts clean. A frame that is
        // not numbered makes the loop read again.
        buffer_.consume(buffer_.size());
        if (auto message = take(frame)) return *message;
    }
}

PageSocket::Message PageSocket::readSlowly(std::size_t bytesPerPause, std::chrono::milliseconds pause,
                                           std::chrono::milliseconds keepAlive) {
    auto lastSent = std::chrono::steady_clock::now();
    for (;;) {
        do {
            socket_.read_some(buffer_, bytesPerPause);
            std::this_thread::sleep_for(pause);
            // The keep-alive confirms handled_, the last message already finished, not the one
            // still arriving.
            if (std::chrono::steady_clock::now() - lastSent >= keepAlive) {
                confirm(handled_);
                lastSent = std::chrono::steady_clock::now();
            }
        } while (!socket_.is_message_done());
        const auto frame = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        if (auto message = take(frame)) return *message;
    }
}

// "[number,message]", or a line of the native side's own.
std::optional<PageSocket::Message> PageSocket::take(const std::string& frame) {
    // A frame that does not start with '[' is parsed as JSON, so an empty or non-JSON line throws
    // from nlohmann. Only a "taken" line changes any state.
    if (frame.empty() || frame.front() != '[') {
        const auto line = nlohmann::json::parse(frame);
        if (line.value("type", "") == "taken") commandsTaken_ = line.at("through").get<std::uint64_t>();
        return std::nullopt;
    }
    // For "[12,{"a":1}]", the comma is at 3, the number is "12" and the text is the 7 characters
    // between the comma and the final ']'.
    const auto comma = frame.find(',');
    if (comma == std::string::npos || frame.back() != ']') throw std::runtime_error("not a numbered message: " + frame);
    handled_ = std::stoull(frame.substr(1, comma - 1));
    return Message{handled_, frame.substr(comma + 1, frame.size() - comma - 2)};
}

std::uint16_t PageSocket::readUntilClosed() {
    for (;;) {
        boost::system::error_code error;
        socket_.read(buffer_, error);
        buffer_.consume(buffer_.size());
        // Data read before the close is thrown away. Any error other than a normal close is
        // thrown.
        if (error == websocket::error::closed) return socket_.reason().code;
        if (error) throw boost::system::system_error(error);
    }
}

void PageSocket::send(const std::string& text) {
    socket_.text(true);
    socket_.write(boost::asio::buffer(text));
}

void PageSocket::confirm(std::uint64_t handledThrough) {
    send(R"({"type":"handled","through":)" + std::to_string(handledThrough) + "}");
}

void PageSocket::drop() {
    boost::system::error_code ignored;
    auto& tcp = beast::get_lowest_layer(socket_);
    tcp.set_option(boost::asio::socket_base::linger(true, 0), ignored);  // a reset, as a lost link ends
    tcp.close(ignored);
}

}  // namespace tavio::test
