#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

// The page's side of the plug-in host, read as a browser reads it: one WebSocket with the
// page's secret and a page id, every numbered message parsed as JSON and confirmed as bridge.js
// confirms it (once a megabyte has come or 200 ms after the first one not yet confirmed), and a
// connection that drops made again after a quarter of a second with the same page id and the
// last message handled, as bridge.js does. Records when the push listener got each message, by
// the text of its "messageId" or as a payload of the huge size.
class BenchPage {
public:
    // url: the one the driver prints. Logs user in through the page's actions and waits until
    // the page hears it succeeded.
    BenchPage(const std::string& url, const std::string& user, std::size_t hugePayloadBytes);
    ~BenchPage();
    BenchPage(const BenchPage&) = delete;
    BenchPage& operator=(const BenchPage&) = delete;

    // When the listener got the message with this id; none after the timeout.
    std::optional<std::chrono::steady_clock::time_point> waitPushed(const std::string& id,
                                                                    std::chrono::seconds timeout);
    std::size_t hugePayloadsHeard() const;
    // Bytes of the numbered messages the page handled, and of the confirmations it sent for them.
    std::size_t handledBytes() const;
    std::size_t confirmationBytes() const;

private:
    using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

    void connect();  // the constructor's thread, then the page's
    void stop();
    void send(const std::string& text);
    void readUntilStopped();  // the page's thread
    void take(const std::string& text);  // the page's thread
    void confirmIfDue();                  // the page's thread

    std::string port_;
    std::string secret_;
    std::string pageId_;
    std::size_t hugePayloadBytes_;
    std::uint64_t nextCommand_ = 1;
    // The page's thread, once the constructor has connected.
    std::uint64_t handledThrough_ = 0;
    std::uint64_t confirmedThrough_ = 0;
    std::size_t bytesSinceConfirmation_ = 0;
    std::chrono::steady_clock::time_point firstUnconfirmedAt_;
    boost::asio::io_context context_;
    std::optional<Socket> socket_;  // the page's thread, once the constructor has connected
    std::thread reader_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;                                                    // guarded by mutex_
    int socketHandle_ = -1;                                                    // guarded by mutex_
    bool loggedIn_ = false;                                                    // guarded by mutex_
    std::size_t hugePayloads_ = 0;                                             // guarded by mutex_
    std::size_t handledBytes_ = 0;                                             // guarded by mutex_
    std::size_t confirmationBytes_ = 0;                                        // guarded by mutex_
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> pushed_;  // guarded by mutex_
};
