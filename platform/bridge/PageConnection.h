#pragma once

#include <utility>  // before Asio in C++20

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/bridge/ConnectionSlots.h"

namespace platform::bridge {

// The page's WebSocket: reads the page's messages one at a time and writes what the page's
// outbox hands it, one message at a time. A page that answers nothing, pings included, times
// out. Runs on the main run loop.
class PageConnection : public std::enable_shared_from_this<PageConnection> {
public:
    static constexpr std::uint16_t replacedCloseCode = 4001;

    // pageId: the id the page load connected with, if any.
    PageConnection(boost::beast::tcp_stream stream, ConnectionSlots::Slot slot, std::optional<std::string> pageId);

    const std::optional<std::string>& pageId() const { return pageId_; }

    void accept(boost::beast::http::request<boost::beast::http::string_body> upgrade);
    // Writes one message in frames; text must stay valid until written is called. progressed
    // is told the size of each frame written, before written is called.
    void write(std::string_view text, std::function<void(std::size_t)> progressed,
               std::function<void(boost::beast::error_code)> written);
    // While paused, the page's messages are not read (nor are its pings' answers).
    void pauseReading(bool paused);
    // A newer page took over: close with replacedCloseCode.
    void closeReplaced();
    void close();
    // Shuts the socket at once: a write in flight fails, and the read side ends.
    void abort();

private:
    void writeFrames(std::string_view rest, std::function<void(std::size_t)> progressed,
                     std::function<void(boost::beast::error_code)> written);
    void readNext();
    void onRead(boost::beast::error_code error);
    void finish();
    void startClose(boost::beast::websocket::close_code code, std::string reason);

    ConnectionSlots::Slot slot_;
    const std::optional<std::string> pageId_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    boost::beast::flat_buffer readBuffer_;
    bool writing_ = false;
    bool reading_ = false;
    bool readingPaused_ = false;
    bool closing_ = false;
    bool finished_ = false;
};

}  // namespace platform::bridge
