#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/bridge/ConnectionSlots.h"

namespace platform::bridge {

// The page's WebSocket: reads everything the page sends, one message at a time, for as long as
// it is open (so the page's answers to pings always arrive), and writes what the page's outbox
// hands it, one message at a time. A page that answers nothing, pings included, times out.
// Runs on the main run loop.
class PageConnection : public std::enable_shared_from_this<PageConnection> {
public:
    static constexpr std::uint16_t replacedCloseCode = 4001;

    // What a page load tells as it connects.
    struct Arrival {
        std::optional<std::string> pageId;  // its id, if any
        std::uint64_t handledThrough = 0;   // the last message it had handled (0: none)
        bool returning = false;             // it had a connection before this one
    };

    PageConnection(boost::beast::tcp_stream stream, ConnectionSlots::Slot slot, Arrival arrival,
                   std::chrono::milliseconds idleTimeout);

    const std::optional<std::string>& pageId() const { return pageId_; }
    std::uint64_t handledThrough() const { return handledThrough_; }
    // A page load that had handled messages had a connection before, whatever it says.
    bool isReturning() const { return returning_ || handledThrough_ > 0; }

    void accept(boost::beast::http::request<boost::beast::http::string_body> upgrade);
    // Writes one message, head then body then tail, in frames. The body is held until the
    // write ends.
    void write(std::string head, std::shared_ptr<const std::string> body, std::string tail,
               std::function<void(boost::beast::error_code)> written);
    // What the page's side has taken in on this connection so far, by its TCP acknowledgements;
    // none where the kernel does not tell.
    std::optional<std::uint64_t> bytesTakenByPage();
    // A newer page took over: close with replacedCloseCode.
    void closeReplaced();
    void close();
    // Shuts the socket at once: a write in flight fails, and the read side ends.
    void abort();
    // Why the connection ended when neither the page nor this side ended it on purpose (no
    // answer to a ping, a reset); empty otherwise.
    const std::string& endCause() const { return endCause_; }

private:
    void writeFrom(std::size_t offset, std::function<void(boost::beast::error_code)> written);
    void readNext();
    void onRead(boost::beast::error_code error);
    std::string endCauseOf(boost::beast::error_code error) const;
    void finish();
    void startClose(boost::beast::websocket::close_code code, std::string reason);

    ConnectionSlots::Slot slot_;
    const std::optional<std::string> pageId_;
    const std::uint64_t handledThrough_;
    const bool returning_;
    const std::chrono::milliseconds idleTimeout_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    boost::beast::flat_buffer readBuffer_;
    // The message being written: its parts stay here, unmoved, until its write ends.
    std::string writeHead_;
    std::shared_ptr<const std::string> writeBody_;
    std::string writeTail_;
    bool writing_ = false;
    bool reading_ = false;
    bool closing_ = false;
    bool finished_ = false;
    std::string endCause_;
};

}  // namespace platform::bridge
