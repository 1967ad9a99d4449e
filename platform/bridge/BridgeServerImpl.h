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
#include "platform/bridge/PageDelivery.h"
#include "platform/bridge/PageListeners.h"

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
    // The run's own host name, the only one the browser keeps the page's cookie for.
    bool isPageHost(std::string_view host) const;
    std::string pageOrigin() const;
    bool isOwnOrigin(std::string_view origin) const;
    bool isSecret(std::string_view candidate) const;
    // The cookie that lets the page's browser load the static files without the secret. It
    // carries a token of its own, which never opens the bridge, and is set on the run's own
    // host name only: a browser sends it to no other server on this machine.
    std::string cookieName() const;
    std::string cookieGrant() const;  // a Set-Cookie value
    bool isFilesToken(std::string_view candidate) const;

    // Page connections.
    void pageConnected(const std::shared_ptr<PageConnection>& page);
    void pageClosed(const PageConnection& page);
    void pageMessage(const PageConnection& page, std::string_view text);
    // A page that answers nothing for this long, pings included, is gone.
    std::chrono::milliseconds pageIdleTimeout_{std::chrono::seconds(60)};
    void sendToPage(std::string message, std::string subject);
    void deliverToPage(PageDelivery delivery);

    // What the page draws.
    nlohmann::ordered_json stateMessage() const;
    void sendState();
    void showBanner(const nlohmann::ordered_json& banner);

    boost::asio::io_context& context_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    std::shared_ptr<ConnectionSlots> connections_;
    boost::asio::steady_timer acceptRetry_;
    std::chrono::milliseconds acceptRetryDelay_;
    bool accepting_ = false;
    // Taken while the page's own connections came to fill every slot; served once one frees.
    std::optional<boost::asio::ip::tcp::socket> connectionWaitingForSlot_;
    bool waitingToRetryAccept_ = false;
    bool waitingForSlot_ = false;
    // Held while listening: a handler of an earlier listen, or of a server that is gone, finds
    // it expired and touches nothing.
    std::shared_ptr<void> listening_;
    std::uint16_t port_ = 0;
    std::string hostName_;
    std::string secret_;
    std::string filesToken_;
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
    // Banners for the next page load while none is open, newest last.
    std::deque<PassedOnMessage> bannersWaitingForPage_;
    PageListeners listeners_;

    std::weak_ptr<PageConnection> currentPage_;
    // What waits for the newest page load, connected or not; its connection may come back.
    std::shared_ptr<PageOutbox> outbox_;
    // Page loads that a newer one replaced, newest last: they may not take over again. Any
    // other page load that comes back to an outbox this side no longer has is told the same.
    std::deque<std::string> replacedPageIds_;
    bool hadPage_ = false;
    BridgeServer::CommandHandler commandHandler_;
    std::function<void()> pageResetHandler_;

private:
    void acceptNext();
    void serve(boost::asio::ip::tcp::socket socket);
    void retryAcceptLater(const boost::system::error_code& error);
    void connectionClosed();
    void executeCommand(const nlohmann::ordered_json& message);
    void answerRefusedCommand(const std::optional<std::string>& callbackId, const std::string& text);
    bool wasLetGo(const PageConnection& page) const;
    void replaceOutbox(const std::optional<std::string>& pageId);
    void letPageLoadGo();
    void waitForNextPage(PassedOnMessage banner);
    void takeMessageOfPage(const nlohmann::ordered_json& message);
};

}  // namespace platform::bridge
