#include "platform/bridge/PageConnection.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <boost/asio/post.hpp>

#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/BridgeServerImpl.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t maximumPageMessageBytes = 8 * 1024 * 1024;

// A read buffer grown by one large message is given back rather than kept for the
// connection's life.
constexpr std::size_t keptReadBufferBytes = 64 * 1024;

// The frames a large message is cut into: each a write of its own on the run loop, so not
// too many, and a ping still goes out between two of them. Written from the message itself,
// without a buffer of this size.
constexpr std::size_t writtenFrameBytes = 1024 * 1024;

// A page that answers no ping within this time is gone (a browser answers pings even for a
// hidden tab).
constexpr auto idleTimeout = std::chrono::seconds(60);

// A page load's id as bridge.js makes it; anything else connects as a client without one.
std::optional<std::string> wellFormedPageId(std::optional<std::string> pageId) {
    constexpr std::size_t longestPageId = 64;
    const auto allowed = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    };
    if (!pageId || pageId->empty() || pageId->size() > longestPageId ||
        !std::all_of(pageId->begin(), pageId->end(), allowed)) {
        return std::nullopt;
    }
    return pageId;
}

}  // namespace

PageConnection::PageConnection(beast::tcp_stream stream, ConnectionSlots::Slot slot, std::optional<std::string> pageId)
    : slot_(std::move(slot)), pageId_(wellFormedPageId(std::move(pageId))), socket_(std::move(stream)) {
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = idleTimeout;
    timeouts.keep_alive_pings = true;
    socket_.set_option(timeouts);
    socket_.read_message_max(maximumPageMessageBytes);
    socket_.write_buffer_bytes(writtenFrameBytes);
    socket_.text(true);
}

void PageConnection::accept(beast::http::request<beast::http::string_body> upgrade) {
    beast::get_lowest_layer(socket_).expires_never();
    socket_.async_accept(upgrade, [self = shared_from_this()](beast::error_code error) {
        if (error) {
            self->finished_ = true;
            return;
        }
        BridgeServer::shared().impl_->pageConnected(self);
        self->readNext();
    });
}

void PageConnection::write(std::string_view text, std::function<void(std::size_t)> progressed,
                           std::function<void(beast::error_code)> written) {
    if (closing_ || finished_ || writing_) {
        boost::asio::post(socket_.get_executor(),
                          [written = std::move(written)] { written(boost::asio::error::operation_aborted); });
        return;
    }
    writing_ = true;
    writeFrames(text, std::move(progressed), std::move(written));
}

// One frame per write, so that the page's progress through a large message shows.
void PageConnection::writeFrames(std::string_view rest, std::function<void(std::size_t)> progressed,
                                 std::function<void(beast::error_code)> written) {
    const auto frame = rest.substr(0, writtenFrameBytes);
    const bool last = frame.size() == rest.size();
    socket_.async_write_some(
        last, boost::asio::buffer(frame.data(), frame.size()),
        [self = shared_from_this(), rest = rest.substr(frame.size()), last, progressed = std::move(progressed),
         written = std::move(written)](beast::error_code error, std::size_t bytes) mutable {
            if (!error) progressed(bytes);
            if (error || last) {
                self->writing_ = false;
                written(error);
                return;
            }
            self->writeFrames(rest, std::move(progressed), std::move(written));
        });
}

void PageConnection::pauseReading(bool paused) {
    readingPaused_ = paused;
    if (!paused && !reading_ && !finished_) readNext();
}

void PageConnection::closeReplaced() {
    startClose(static_cast<websocket::close_code>(replacedCloseCode), "a newer page took over");
}

void PageConnection::close() { startClose(websocket::close_code::going_away, ""); }

// A close frame would wait behind a write that the page may never read: with a write in
// flight the socket is shut instead.
void PageConnection::startClose(websocket::close_code code, std::string reason) {
    if (closing_ || finished_) return;
    closing_ = true;
    if (writing_) {
        abort();
        return;
    }
    socket_.async_close(websocket::close_reason(code, reason), [self = shared_from_this()](beast::error_code) {});
}

void PageConnection::abort() {
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(socket_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    // Without a read to fail, nothing else would tell the server that the connection ended.
    if (!reading_) boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->finish(); });
}

void PageConnection::readNext() {
    reading_ = true;
    socket_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->reading_ = false;
        self->onRead(error);
    });
}

void PageConnection::onRead(beast::error_code error) {
    if (error) {
        finish();
        return;
    }
    const auto data = readBuffer_.cdata();
    const std::string text(static_cast<const char*>(data.data()), data.size());
    readBuffer_.consume(readBuffer_.size());
    if (readBuffer_.capacity() > keptReadBufferBytes) readBuffer_.shrink_to_fit();
    if (!closing_) {
        // Nothing the page sends may end the run loop.
        try {
            BridgeServer::shared().impl_->pageMessage(*this, text);
        } catch (const std::exception& error) {
            foundation::consoleLog(std::string("Bridge: ignored a page message that could not be handled: ") +
                                   error.what());
        }
    }
    if (!readingPaused_) readNext();
}

void PageConnection::finish() {
    if (finished_) return;
    finished_ = true;
    BridgeServer::shared().impl_->pageClosed(*this);
}

}  // namespace platform::bridge
