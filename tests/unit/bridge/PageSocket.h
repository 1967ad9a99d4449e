#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tavio::test {

// A page load's WebSocket to the bridge, opened as bridge.js opens it, without a browser: it
// reads, confirms and sends only when the test says so. Blocking; one thread at a time.
class PageSocket {
public:
    struct Message {
        std::uint64_t number;
        std::string text;
    };

    // url: the one BridgeServer::start answers. handledThrough: the last message the page load
    // had handled, named when it connects again. receiveBufferBytes: the socket's receive
    // buffer, when the test wants the page's side to hold little.
    PageSocket(const std::string& url, const std::string& pageId, std::uint64_t handledThrough = 0,
               std::optional<int> receiveBufferBytes = std::nullopt);
    // With the query after the secret as given ("&page=a&handled=1&resume=1"). Throws when the
    // server refuses the connection.
    static PageSocket withQuery(const std::string& url, const std::string& query);

    // The next numbered message; the native side's other lines (which commands it took) are
    // kept for commandsTaken().
    Message read();
    // As read(), taking at most bytesPerPause of the socket at a time with pause between, and
    // confirming what it handled every keepAlive meanwhile, as bridge.js tells the native side
    // that it is there while a long message is on its way.
    Message readSlowly(std::size_t bytesPerPause, std::chrono::milliseconds pause, std::chrono::milliseconds keepAlive);
    // What the native side said last about the page's numbered commands (0: nothing yet).
    std::uint64_t commandsTaken() const { return commandsTaken_; }

    // Reads until the server closes the connection: its close code.
    std::uint16_t readUntilClosed();

    void send(const std::string& text);
    void confirm(std::uint64_t handledThrough);
    // Ends the connection without a closing handshake, as a lost link does.
    void drop();

private:
    struct Query {
        std::string text;
    };
    PageSocket(const std::string& url, Query query, std::optional<int> receiveBufferBytes);

    std::optional<Message> take(const std::string& frame);

    boost::asio::io_context context_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_{context_};
    boost::beast::flat_buffer buffer_;
    std::uint64_t commandsTaken_ = 0;
    std::uint64_t handled_ = 0;  // the last numbered message read
};

}  // namespace tavio::test
