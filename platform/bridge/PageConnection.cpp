#include "platform/bridge/PageConnection.h"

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

}  // namespace

PageConnection::PageConnection(beast::tcp_stream stream) : socket_(std::move(stream)) {
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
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
    writeQueue_.push_back(std::move(message));
    if (!writing_) writeNext();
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
    writeQueue_.pop_front();
    if (error) {
        writeQueue_.clear();
        return;  // the read side notices the broken connection
    }
    if (closing_) {
        writeQueue_.clear();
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
