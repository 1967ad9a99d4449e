#include "platform/bridge/PageConnection.h"

#include <chrono>
#include <exception>
#include <iterator>
#include <string_view>

#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/BridgeServerImpl.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t maximumPageMessageBytes = 8 * 1024 * 1024;

// What may wait for a page that does not read. A page that reads keeps far below it, bursts
// of results included; a page that stops reading would otherwise hold memory without end.
constexpr std::size_t maximumQueuedBytes = 16 * 1024 * 1024;

// A page that answers no ping within this time is gone (a browser answers pings even for a
// hidden tab).
constexpr auto idleTimeout = std::chrono::seconds(60);

}  // namespace

PageConnection::PageConnection(beast::tcp_stream stream, ConnectionSlots::Slot slot)
    : slot_(std::move(slot)), socket_(std::move(stream)) {
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = idleTimeout;
    timeouts.keep_alive_pings = true;
    socket_.set_option(timeouts);
    socket_.read_message_max(maximumPageMessageBytes);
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

void PageConnection::send(std::string message) {
    if (closing_ || finished_) return;
    // One message always fits, however large: only a backlog means the page fell behind.
    if (!writeQueue_.empty() && queuedBytes_ + message.size() > maximumQueuedBytes) {
        cutOffLaggingPage(message.size());
        return;
    }
    queuedBytes_ += message.size();
    writeQueue_.push_back(std::move(message));
    if (!writing_) writeNext();
}

// A closing handshake would wait behind the write that the page does not read: close the
// socket. The pending read then ends, and with it the connection.
void PageConnection::cutOffLaggingPage(std::size_t refusedBytes) {
    foundation::consoleLog("Bridge: closed a page connection that fell behind: " +
                           std::to_string(writeQueue_.size() + 1) + " messages (" +
                           std::to_string(queuedBytes_ + refusedBytes) + " bytes) were waiting for it");
    closing_ = true;
    dropQueuedWrites();
    beast::error_code ignored;
    beast::get_lowest_layer(socket_).socket().close(ignored);
}

void PageConnection::closeReplaced() {
    startClose(static_cast<websocket::close_code>(replacedCloseCode), "a newer page took over");
}

void PageConnection::close() { startClose(websocket::close_code::going_away, ""); }

void PageConnection::startClose(websocket::close_code code, std::string reason) {
    if (closing_ || finished_) return;
    closing_ = true;
    closeReason_ = websocket::close_reason(code, reason);
    dropQueuedWrites();
    if (!writing_) closeNow();  // else onWritten closes
}

void PageConnection::closeNow() {
    socket_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) {});
}

// The message being written stays: its buffer is in use until the write ends.
void PageConnection::dropQueuedWrites() {
    if (writing_) {
        writeQueue_.erase(std::next(writeQueue_.begin()), writeQueue_.end());
    } else {
        writeQueue_.clear();
    }
    queuedBytes_ = writeQueue_.empty() ? 0 : writeQueue_.front().size();
}

void PageConnection::readNext() {
    socket_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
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
    if (!closing_) {
        // Nothing the page sends may end the run loop.
        try {
            BridgeServer::shared().impl_->pageMessage(*this, text);
        } catch (const std::exception& error) {
            foundation::consoleLog(std::string("Bridge: ignored a page message that could not be handled: ") +
                                   error.what());
        }
    }
    readNext();
}

void PageConnection::writeNext() {
    writing_ = true;
    socket_.async_write(boost::asio::buffer(writeQueue_.front()),
                        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onWritten(error); });
}

void PageConnection::onWritten(beast::error_code error) {
    writing_ = false;
    queuedBytes_ -= writeQueue_.front().size();
    writeQueue_.pop_front();
    if (error) {
        dropQueuedWrites();
        return;  // the read side notices the broken connection
    }
    if (closing_) {
        dropQueuedWrites();
        closeNow();
        return;
    }
    if (!writeQueue_.empty()) writeNext();
}

void PageConnection::finish() {
    if (finished_) return;
    finished_ = true;
    dropQueuedWrites();
    BridgeServer::shared().impl_->pageClosed(*this);
}

}  // namespace platform::bridge
