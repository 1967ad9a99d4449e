#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/ConnectionSlots.h"

namespace platform::bridge {

class PageConnection;
class PageOutbox;

// The server's state; main thread only.
class BridgeServer::Impl {
public:
    explicit Impl(boost::asio::io_context& context);

    void start(std::uint16_t port);
    void stop();

    // Access checks of a request.
    bool isOwnHost(std::string_view host) const;
    bool isOwnOrigin(std::string_view origin) const;
    bool isSecret(std::string_view candidate) const;
    // The cookie that ties a browser's later requests to the secret it opened the page with.
    // Named by port, since cookies are shared by every port of a host.
    std::string cookieName() const;
    std::string cookieGrant() const;  // a Set-Cookie value

    // Page connections.
    void pageConnected(const std::shared_ptr<PageConnection>& page);
    void pageClosed(const PageConnection& page);
    void pageMessage(const PageConnection& page, std::string_view text);
    void sendToPage(std::string message);

    // What the page draws.
    nlohmann::ordered_json stateMessage() const;
    void sendState();

    boost::asio::io_context& context_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    std::shared_ptr<ConnectionSlots> connections_;
    boost::asio::steady_timer acceptRetry_;
    std::chrono::milliseconds acceptRetryDelay_;
    bool accepting_ = false;
    bool waitingToRetryAccept_ = false;
    bool waitingForSlot_ = false;
    std::uint16_t port_ = 0;
    std::string secret_;
    std::filesystem::path contentFolder_;
    nlohmann::ordered_json pageSettings_ = nlohmann::ordered_json::object();

    std::string appName_;
    bool splash_ = false;
    std::optional<std::string> startPageUrl_;
    struct Alert {
        int id;
        std::string title;
        std::string message;
        std::string button;
    };
    std::vector<Alert> alerts_;
    int nextAlertId_ = 1;
    std::deque<nlohmann::ordered_json> bannersWaitingForPage_;

    std::weak_ptr<PageConnection> currentPage_;
    // What waits for the newest page load, connected or not; its connection may come back.
    std::shared_ptr<PageOutbox> outbox_;
    // Page loads that a newer one replaced, newest last: they may not take over again.
    std::deque<std::string> replacedPageIds_;
    bool hadPage_ = false;
    BridgeServer::CommandHandler commandHandler_;
    std::function<void()> pageResetHandler_;

private:
    void acceptNext();
    void retryAcceptLater(const boost::system::error_code& error);
    void connectionClosed();
    void executeCommand(const nlohmann::ordered_json& message);
    void answerRefusedCommand(const std::optional<std::string>& callbackId, const std::string& text);
    bool wasReplaced(const std::optional<std::string>& pageId) const;
    void replaceOutbox(const std::optional<std::string>& pageId);
};

}  // namespace platform::bridge
