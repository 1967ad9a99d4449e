/*
 * Acts as a browser page talking to the plug-in host's WebSocket bridge for the push benchmark.
 * The constructor parses the port and secret from the page URL and connects. It sends two exec
 * commands, one registering the push listener and one logging the user in, then starts a reader
 * thread and waits up to 30 s for take to see the login succeed. From then on the reader thread
 * owns the socket: each message goes to take, which records numbers, login state, pushed ids and
 * huge payloads under mutex_, and then to confirmIfDue. On a read error the reader reconnects
 * after 250 ms unless stop was called. Stop shuts the socket down to end the blocking read, then
 * joins the thread.
 */
#include "bench/push/BenchPage.h"

#include <sys/socket.h>

#include <random>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Json = nlohmann::json;

// "http://127.0.0.1:<port>/?secret=<hex>"
std::pair<std::string, std::string> portAndSecret(const std::string& url) {
    const auto hostEnd = url.find(':', url.find("//"));
    const auto portEnd = url.find('/', hostEnd);
    const auto secretStart = url.find("secret=");
    if (hostEnd == std::string::npos || portEnd == std::string::npos || secretStart == std::string::npos) {
        throw std::runtime_error("not a page URL: " + url);
    }
    return {url.substr(hostEnd + 1, portEnd - hostEnd - 1), url.substr(secretStart + 7)};
}

std::string randomPageId() {
    std::random_device random;
    std::string id;
    // 32 random hex digits, fixed for the life of the page, so every reconnect presents the same
    // page id.
    for (int i = 0; i < 32; ++i) id += "0123456789abcdef"[random() % 16];
    return id;
}

// One bridge command as JSON text. The callbackId is how take later matches the answers.
std::string exec(std::uint64_t seq, const std::string& callbackId, const std::string& action, Json args) {
    return Json{{"type", "exec"},          {"callbackId", callbackId}, {"service", "PushMessage"},
                {"action", action},        {"args", std::move(args)},  {"seq", seq}}
        .dump();
}

// Confirm once 1 MiB (1048576 bytes) is unconfirmed, or once 200 ms have passed since the first
// unconfirmed message arrived.
constexpr std::size_t confirmAfterBytes = 1024 * 1024;
constexpr auto confirmAfter = std::chrono::milliseconds(200);

}  // namespace

BenchPage::BenchPage(const std::string& url, const std::string& user, std::size_t hugePayloadBytes)
    : pageId_(randomPageId()), hugePayloadBytes_(hugePayloadBytes) {
    std::tie(port_, secret_) = portAndSecret(url);
    connect();
    // Both commands are written before the reader thread starts, so the socket is never used by
    // two threads at once.
    send(exec(nextCommand_++, "listener", "setOnMessageArrivedListenerForLogin", Json::array()));
    send(exec(nextCommand_++, "login", "loginPushService", Json::array({user})));
    reader_ = std::thread([this] { readUntilStopped(); });
    bool loggedIn = false;
    {
        std::unique_lock lock(mutex_);
        // Waits for take to set loggedIn_, for at most thirty seconds.
        loggedIn = changed_.wait_for(lock, std::chrono::seconds(30), [&] { return loggedIn_; });
    }
    if (!loggedIn) {
        // The reader must be joined before the exception leaves: destroying a joinable std::thread
        // calls std::terminate.
        stop();
        throw std::runtime_error("the page did not hear of its login");
    }
}

BenchPage::~BenchPage() { stop(); }

// The reader blocks in a read: shutting the socket down ends it.
void BenchPage::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Done under the lock so socketHandle_ cannot change between the check and the shutdown.
        // While connect is making a new socket the handle is -1, and nothing is shut down.
        if (socketHandle_ >= 0) ::shutdown(socketHandle_, SHUT_RDWR);
    }
    if (reader_.joinable()) reader_.join();
}

void BenchPage::connect() {
    {
        std::lock_guard lock(mutex_);
        // Cleared before the old socket is replaced and closed, so stop never shuts down a handle
        // that is going away.
        socketHandle_ = -1;
    }
    boost::asio::ip::tcp::resolver resolver(context_);
    socket_.emplace(context_);
    boost::asio::connect(beast::get_lowest_layer(*socket_), resolver.resolve("127.0.0.1", port_));
    {
        std::lock_guard lock(mutex_);
        socketHandle_ = beast::get_lowest_layer(*socket_).native_handle();
        // If stop ran during the connect, it saw -1 and shut nothing down. The throw here ends the
        // attempt, and the reader's catch then returns.
        if (stopping_) throw std::runtime_error("stopped");
    }
    // A limit of 0 removes Beast's cap on incoming message size, so huge payloads are read whole.
    socket_->read_message_max(0);
    const std::string origin = "http://127.0.0.1:" + port_;
    socket_->set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
    // handled carries the last message number processed: 0 on the first connect, the highest
    // handled on a reconnect.
    socket_->handshake("127.0.0.1:" + port_, "/bridge?secret=" + secret_ + "&page=" + pageId_ +
                                                 "&handled=" + std::to_string(handledThrough_));
}

void BenchPage::send(const std::string& text) {
    socket_->text(true);
    socket_->write(boost::asio::buffer(text));
}

void BenchPage::readUntilStopped() {
    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code error;
        // The error-code overload, so a dropped connection leads to a reconnect instead of an
        // exception.
        socket_->read(buffer, error);
        if (!error) {
            take(beast::buffers_to_string(buffer.data()));
            // Emptied after each message so the next read starts with an empty buffer.
            buffer.consume(buffer.size());
            confirmIfDue();
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        // Dropped: connect again as the page's script does.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        try {
            connect();
        } catch (const std::exception&) {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
    }
}

void BenchPage::take(const std::string& text) {
    // [number,message]; anything else is the bridge's own line about the page's commands.
    auto numbered = Json::parse(text, nullptr, false);
    // JSON that fails to parse comes back as a discarded value, not an exception, and is dropped
    // here like any non-numbered line.
    if (!numbered.is_array() || numbered.size() != 2 || !numbered[0].is_number_unsigned()) return;
    const auto number = numbered[0].get<std::uint64_t>();
    // Numbers at or below the last handled one are ignored. So a message resent after a reconnect
    // is processed only once.
    if (number <= handledThrough_) return;
    handledThrough_ = number;
    if (bytesSinceConfirmation_ == 0) firstUnconfirmedAt_ = std::chrono::steady_clock::now();
    // Counts the whole text, including the number wrapper, towards both the confirmation threshold
    // and handledBytes.
    bytesSinceConfirmation_ += text.size();
    {
        std::lock_guard lock(mutex_);
        handledBytes_ += text.size();
    }
    const auto message = std::move(numbered[1]);
    if (!message.is_object() || !message.contains("callbackId") || !message["callbackId"].is_string()) return;
    const auto& callbackId = message["callbackId"].get_ref<const std::string&>();
    const auto now = std::chrono::steady_clock::now();
    // The two result paths, as bridge.js reads them.
    const auto type = message.value("type", "");
    // Two shapes are accepted. One is type "success" with the body under "result". The other is
    // type "result" with the body at the top level. Either way the body must then hold a "message"
    // object.
    const auto* holder = type == "success" && message.contains("result") ? &message["result"]
                         : type == "result"                              ? &message
                                                                        : nullptr;
    if (!holder || !holder->is_object()) return;
    const auto body = holder->find("message");
    if (body == holder->end() || !body->is_object()) return;
    std::lock_guard lock(mutex_);
    if (callbackId == "login") {
        // Once true, later answers cannot clear it.
        loggedIn_ = loggedIn_ || body->value("STATE", "") == "loginSuccess";
    } else if (callbackId == "listener" && body->contains("payload") && body->at("payload").is_string()) {
        const auto& payload = body->at("payload").get_ref<const std::string&>();
        // Payloads of exactly hugePayloadBytes are only counted. Others are parsed, and their
        // messageId is stored as its JSON dump, so a string id is keyed with its quotes. emplace
        // keeps the first time if an id repeats.
        if (payload.size() == hugePayloadBytes_) {
            ++hugePayloads_;
        } else {
            const auto pushed = Json::parse(payload, nullptr, false);
            if (pushed.is_object() && pushed.contains("messageId")) pushed_.emplace(pushed["messageId"].dump(), now);
        }
    }
    // Wakes the constructor's login wait and any waitPushed caller.
    changed_.notify_all();
}

// Without bridge.js's timer: the last confirmation waits for the next message.
void BenchPage::confirmIfDue() {
    if (handledThrough_ == confirmedThrough_) return;
    // With 300 KB unconfirmed and only 150 ms since the first of it, nothing is sent yet. The
    // first message after the 200 ms mark triggers the confirmation.
    if (bytesSinceConfirmation_ < confirmAfterBytes && std::chrono::steady_clock::now() - firstUnconfirmedAt_ < confirmAfter) {
        return;
    }
    const std::string confirmation = R"({"type":"handled","through":)" + std::to_string(handledThrough_) + "}";
    beast::error_code error;
    socket_->text(true);
    socket_->write(boost::asio::buffer(confirmation), error);
    if (error) return;  // read again, and connect again if the connection is gone
    // Counters move only after a successful write, so a failed confirmation is retried after a
    // later message.
    confirmedThrough_ = handledThrough_;
    bytesSinceConfirmation_ = 0;
    std::lock_guard lock(mutex_);
    confirmationBytes_ += confirmation.size();
}

std::size_t BenchPage::handledBytes() const {
    std::lock_guard lock(mutex_);
    return handledBytes_;
}

std::size_t BenchPage::confirmationBytes() const {
    std::lock_guard lock(mutex_);
    return confirmationBytes_;
}

std::optional<std::chrono::steady_clock::time_point> BenchPage::waitPushed(const std::string& id,
                                                                           std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns the time recorded by take, or nullopt if the id did not arrive within the timeout.
    if (!changed_.wait_for(lock, timeout, [&] { return pushed_.count(id) > 0; })) return std::nullopt;
    return pushed_.at(id);
}

std::size_t BenchPage::hugePayloadsHeard() const {
    std::lock_guard lock(mutex_);
    return hugePayloads_;
}
