#include "platform/bridge/PageConnection.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <chrono>
#include <exception>

#include <boost/asio/post.hpp>

#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/BridgeServerImpl.h"
#include "platform/bridge/PageLinkNumbers.h"
#include "platform/bridge/TcpAcknowledgedBytes.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// A read buffer grown by one large message is given back rather than kept for the
// connection's life.
constexpr std::size_t keptReadBufferBytes = 64 * 1024;

// The frames a large message is cut into: each a write of its own on the run loop, so that a
// ping goes out between two of them within seconds even on a slow link. Written from the
// message itself, without a buffer of this size.
constexpr std::size_t writtenFrameBytes = 256 * 1024;

// The parts of a message [head, body, tail] that fall into [offset, offset + length).
std::array<boost::asio::const_buffer, 3> slice(std::string_view head, std::string_view body, std::string_view tail,
                                               std::size_t offset, std::size_t length) {
    std::array<boost::asio::const_buffer, 3> buffers;
    std::size_t partStart = 0;
    std::size_t index = 0;
    for (const std::string_view part : {head, body, tail}) {
        const std::size_t from = std::clamp(offset, partStart, partStart + part.size());
        const std::size_t to = std::clamp(offset + length, partStart, partStart + part.size());
        buffers[index++] = boost::asio::buffer(part.data() + (from - partStart), to - from);
        partStart += part.size();
    }
    return buffers;
}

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

PageConnection::PageConnection(beast::tcp_stream stream, ConnectionSlots::Slot slot, Arrival arrival,
                               std::chrono::milliseconds idleTimeout)
    : slot_(std::move(slot)),
      pageId_(wellFormedPageId(std::move(arrival.pageId))),
      handledThrough_(arrival.handledThrough),
      returning_(arrival.returning),
      idleTimeout_(idleTimeout),
      socket_(std::move(stream)) {
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = idleTimeout;
    timeouts.keep_alive_pings = true;
    socket_.set_option(timeouts);
    socket_.read_message_max(PageLinkNumbers::maximumCommandBytes);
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

void PageConnection::write(std::string head, std::shared_ptr<const std::string> body, std::string tail,
                           std::function<void(beast::error_code)> written) {
    if (closing_ || finished_ || writing_) {
        boost::asio::post(socket_.get_executor(),
                          [written = std::move(written)] { written(boost::asio::error::operation_aborted); });
        return;
    }
    writing_ = true;
    writeHead_ = std::move(head);
    writeBody_ = std::move(body);
    writeTail_ = std::move(tail);
    writeFrom(0, std::move(written));
}

// One frame per write, so that a ping can go out between two frames of a large message.
void PageConnection::writeFrom(std::size_t offset, std::function<void(beast::error_code)> written) {
    const std::string_view body = writeBody_ ? std::string_view(*writeBody_) : std::string_view();
    const std::size_t total = writeHead_.size() + body.size() + writeTail_.size();
    const std::size_t length = std::min(writtenFrameBytes, total - offset);
    const bool last = offset + length == total;
    socket_.async_write_some(
        last, slice(writeHead_, body, writeTail_, offset, length),
        [self = shared_from_this(), next = offset + length, last,
         written = std::move(written)](beast::error_code error, std::size_t) mutable {
            if (error || last) {
                self->writing_ = false;
                self->writeBody_.reset();
                written(error);
                return;
            }
            self->writeFrom(next, std::move(written));
        });
}

std::optional<std::uint64_t> PageConnection::bytesTakenByPage() {
    auto& socket = beast::get_lowest_layer(socket_).socket();
    if (!socket.is_open()) return std::nullopt;
    return TcpAcknowledgedBytes::of(socket.native_handle());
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

// The page is read for as long as the connection is open: a page that falls behind still
// answers pings, and its commands still run (their answers wait in its bounded outbox).
void PageConnection::readNext() {
    reading_ = true;
    socket_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->reading_ = false;
        self->onRead(error);
    });
}

void PageConnection::onRead(beast::error_code error) {
    if (error) {
        if (!closing_ && error != websocket::error::closed) {
            endCause_ = endCauseOf(error);
        }
        finish();
        return;
    }
    if (!closing_) {
        const auto data = readBuffer_.cdata();
        // Nothing the page sends may end the run loop.
        try {
            BridgeServer::shared().impl_->pageMessage(
                *this, std::string_view(static_cast<const char*>(data.data()), data.size()));
        } catch (const std::exception& error) {
            foundation::consoleLog(std::string("Bridge: ignored a page message that could not be handled: ") +
                                   error.what());
        }
    }
    readBuffer_.consume(readBuffer_.size());
    if (readBuffer_.capacity() > keptReadBufferBytes) readBuffer_.shrink_to_fit();
    readNext();
}

std::string PageConnection::endCauseOf(beast::error_code error) const {
    if (error == beast::error::timeout) return "it answered no ping within " + std::to_string(idleTimeout_.count()) + " ms";
    // bridge.js checks the size before it sends: only a faulty page gets here.
    if (error == websocket::error::message_too_big) {
        return "it sent a message larger than " + std::to_string(PageLinkNumbers::maximumCommandBytes) +
               " bytes, and was cut off";
    }
    return "it was lost: " + error.message();
}

void PageConnection::finish() {
    if (finished_) return;
    finished_ = true;
    BridgeServer::shared().impl_->pageClosed(*this);
}

}  // namespace platform::bridge
