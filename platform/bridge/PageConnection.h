#pragma once

#include <utility>  // before Asio in C++20

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/bridge/ConnectionSlots.h"

namespace platform::bridge {

// The page's WebSocket: reads the page's messages one at a time and writes the native side's
// messages in order. A page that falls too far behind in reading is cut off (its script
// connects again), and one that answers nothing, pings included, times out. Runs on the main
// run loop.
class PageConnection : public std::enable_shared_from_this<PageConnection> {
public:
    static constexpr std::uint16_t replacedCloseCode = 4001;

    PageConnection(boost::beast::tcp_stream stream, ConnectionSlots::Slot slot);

    void accept(boost::beast::http::request<boost::beast::http::string_body> upgrade);
    void send(std::string message);
    // A newer page took over: close with replacedCloseCode.
    void closeReplaced();
    void close();

private:
    void readNext();
    void onRead(boost::beast::error_code error);
    void writeNext();
    void onWritten(boost::beast::error_code error);
    void finish();
    void startClose(boost::beast::websocket::close_code code, std::string reason);
    void closeNow();
    void dropQueuedWrites();
    void cutOffLaggingPage(std::size_t refusedBytes);

    ConnectionSlots::Slot slot_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    boost::beast::flat_buffer readBuffer_;
    std::deque<std::string> writeQueue_;
    std::size_t queuedBytes_ = 0;  // of writeQueue_, the message being written included
    boost::beast::websocket::close_reason closeReason_;
    bool writing_ = false;
    bool closing_ = false;
    bool finished_ = false;
};

}  // namespace platform::bridge
