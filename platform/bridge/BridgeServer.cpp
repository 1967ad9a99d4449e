#include "platform/bridge/BridgeServer.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/bridge/ApplicationChrome.h"
#include "platform/bridge/BridgeCallbackId.h"
#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgePageMessages.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/bridge/BridgeServerImpl.h"
#include "platform/bridge/ContentFiles.h"
#include "platform/bridge/HttpSession.h"
#include "platform/bridge/LostPageMessages.h"
#include "platform/bridge/PageConnection.h"
#include "platform/bridge/PageMessage.h"
#include "platform/bridge/PageOutbox.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/foundation/ConsoleLog.h"

namespace platform::bridge {

namespace asio = boost::asio;
using asio::ip::tcp;
using foundation::consoleLog;
using Json = nlohmann::ordered_json;

namespace {

// Banners kept for a page that is not there yet; a person who opens the page late sees the
// latest ones.
constexpr std::size_t maximumWaitingBanners = 20;

// Replaced page loads remembered, so that one coming back is told it was replaced.
constexpr std::size_t rememberedReplacedPages = 64;

// Connections served at once (a page needs a handful); more wait in the listen backlog and
// the descriptors stay free for the rest of the application.
constexpr std::size_t maximumConnections = 256;

// When accept fails (descriptors or memory run out), the next try waits, longer each time up
// to the cap; a connection that closes ends the wait at once.
constexpr std::chrono::milliseconds firstAcceptRetryDelay{50};
constexpr std::chrono::milliseconds longestAcceptRetryDelay{1000};

// count random bytes in hex.
std::string makeRandomHex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no random bytes for the page secret");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// The page's value under key; null when it has none.
const Json& valueIn(const Json& message, const char* key) {
    static const Json none;
    const auto found = message.find(key);
    return found == message.end() ? none : *found;
}

bool equalInConstantTime(std::string_view candidate, const std::string& expected) {
    return !expected.empty() && candidate.size() == expected.size() &&
           CRYPTO_memcmp(candidate.data(), expected.data(), expected.size()) == 0;
}


}  // namespace

// ---- BridgeServer::Impl ----

BridgeServer::Impl::Impl(asio::io_context& context)
    : context_(context),
      connections_(std::make_shared<ConnectionSlots>(maximumConnections, [this] { connectionClosed(); })),
      acceptRetry_(context),
      acceptRetryDelay_(firstAcceptRetryDelay) {}

void BridgeServer::Impl::start(std::uint16_t port) {
    if (acceptor_) throw std::logic_error("the bridge server is already serving");
    tcp::acceptor acceptor(context_);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    port_ = acceptor.local_endpoint().port();
    // Browsers take every name under "localhost" for this machine. The name is unguessable:
    // a cookie goes to every port of its host, so another server must not be able to make
    // the browser visit this name.
    hostName_ = "tavio-" + makeRandomHex(16) + ".localhost";
    secret_ = makeRandomHex(32);
    filesToken_ = makeRandomHex(32);
    acceptor_.emplace(std::move(acceptor));
    listening_ = std::make_shared<char>();
    ApplicationChrome::installPresenters();
    acceptNext();
}

void BridgeServer::Impl::stop() {
    listening_.reset();
    accepting_ = false;
    connectionWaitingForSlot_.reset();
    acceptRetry_.cancel();
    waitingToRetryAccept_ = false;
    waitingForSlot_ = false;
    if (acceptor_) {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        acceptor_.reset();
    }
    if (auto page = currentPage_.lock()) page->close();
    currentPage_.reset();
    if (outbox_) letPageLoadGo();
    listeners_.logWaitingAsLost();
    LostPageMessages banners;
    for (const auto& banner : bannersWaitingForPage_) banners.add(banner.text->size(), banner.subject);
    banners.logAndClear("lost", "meant for the page: no page came for them before the application ended");
    bannersWaitingForPage_.clear();
}

void BridgeServer::Impl::acceptNext() {
    if (!acceptor_ || accepting_ || waitingToRetryAccept_) return;
    if (connections_->isFull()) {
        if (!waitingForSlot_) {
            consoleLog("Bridge: " + std::to_string(connections_->capacity()) +
                       " connections are open; the next waits until one closes");
        }
        waitingForSlot_ = true;
        return;
    }
    waitingForSlot_ = false;
    if (connectionWaitingForSlot_) {
        serve(std::move(*connectionWaitingForSlot_));
        connectionWaitingForSlot_.reset();
    }
    accepting_ = true;
    acceptor_->async_accept([this, listening = std::weak_ptr(listening_)](boost::system::error_code error,
                                                                          tcp::socket socket) {
        if (error == asio::error::operation_aborted || listening.expired()) return;
        accepting_ = false;
        if (error) {
            retryAcceptLater(error);
            return;
        }
        acceptRetryDelay_ = firstAcceptRetryDelay;
        if (connections_->isFull()) {
            connectionWaitingForSlot_.emplace(std::move(socket));
        } else {
            serve(std::move(socket));
        }
        acceptNext();
    });
}

void BridgeServer::Impl::serve(tcp::socket socket) {
    std::make_shared<HttpSession>(std::move(socket), connections_->take())->start();
}

// Re-arming at once would spin: the pending connection keeps the acceptor ready while the
// process has no descriptor to take it with.
void BridgeServer::Impl::retryAcceptLater(const boost::system::error_code& error) {
    if (acceptRetryDelay_ == firstAcceptRetryDelay) {
        consoleLog("Bridge: could not accept a connection (" + error.message() +
                   "); trying again when a connection closes or after a pause");
    }
    waitingToRetryAccept_ = true;
    acceptRetry_.expires_after(acceptRetryDelay_);
    acceptRetry_.async_wait([this, listening = std::weak_ptr(listening_)](boost::system::error_code timerError) {
        if (timerError == asio::error::operation_aborted || listening.expired()) return;
        waitingToRetryAccept_ = false;
        acceptNext();
    });
    acceptRetryDelay_ = std::min(acceptRetryDelay_ * 2, longestAcceptRetryDelay);
}

// A closed connection frees a descriptor and a slot: take the next connection now.
void BridgeServer::Impl::connectionClosed() {
    if (waitingToRetryAccept_) {
        acceptRetry_.cancel();
        waitingToRetryAccept_ = false;
    }
    acceptNext();
}

bool BridgeServer::Impl::isOwnHost(std::string_view host) const {
    const auto port = std::to_string(port_);
    return isPageHost(host) || host == "127.0.0.1:" + port || host == "localhost:" + port;
}

bool BridgeServer::Impl::isPageHost(std::string_view host) const {
    return !hostName_.empty() && host == hostName_ + ":" + std::to_string(port_);
}

std::string BridgeServer::Impl::pageOrigin() const { return "http://" + hostName_ + ":" + std::to_string(port_); }

bool BridgeServer::Impl::isOwnOrigin(std::string_view origin) const {
    const auto port = std::to_string(port_);
    return origin == pageOrigin() || origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

bool BridgeServer::Impl::isSecret(std::string_view candidate) const { return equalInConstantTime(candidate, secret_); }

bool BridgeServer::Impl::isFilesToken(std::string_view candidate) const {
    return equalInConstantTime(candidate, filesToken_);
}

std::string BridgeServer::Impl::cookieName() const { return "tavio_bridge_" + std::to_string(port_); }

std::string BridgeServer::Impl::cookieGrant() const {
    return cookieName() + "=" + filesToken_ + "; Path=/; HttpOnly; SameSite=Strict";
}

// The same page load connecting again gets what waited for it and keeps its plug-ins' state;
// another page load takes over from the page before it. A page load that comes back after it
// was let go would start afresh and run its kept commands again: it is told it was replaced.
void BridgeServer::Impl::pageConnected(const std::shared_ptr<PageConnection>& page) {
    const auto& pageId = page->pageId();
    const bool samePage = pageId && outbox_ && outbox_->pageId() == pageId;
    if (!samePage && wasLetGo(*page)) {
        consoleLog("Bridge: a page load that was let go came back; it was told that a newer one replaced it");
        page->closeReplaced();
        return;
    }
    if (auto older = currentPage_.lock()) {
        if (samePage) {
            // The page left it without a word.
            outbox_->detach(*older, "the same page load connected again");
            older->abort();
        } else {
            if (outbox_) outbox_->detach(*older);
            older->closeReplaced();
        }
    }
    const bool replacesPage = hadPage_ && !samePage;
    if (!samePage) replaceOutbox(pageId);
    currentPage_ = page;
    hadPage_ = true;
    outbox_->attach(page);
    sendState();
    while (!bannersWaitingForPage_.empty()) {
        auto& banner = bannersWaitingForPage_.front();
        outbox_->send(std::move(banner.text), std::move(banner.subject), std::move(banner.route));
        bannersWaitingForPage_.pop_front();
    }
    if (replacesPage && pageResetHandler_) pageResetHandler_();
}

bool BridgeServer::Impl::wasLetGo(const PageConnection& page) const {
    const auto& pageId = page.pageId();
    if (!pageId) return false;
    return page.isReturning() ||
           std::find(replacedPageIds_.begin(), replacedPageIds_.end(), *pageId) != replacedPageIds_.end();
}

void BridgeServer::Impl::replaceOutbox(const std::optional<std::string>& pageId) {
    if (outbox_) {
        if (outbox_->pageId()) {
            if (replacedPageIds_.size() == rememberedReplacedPages) replacedPageIds_.pop_front();
            replacedPageIds_.push_back(*outbox_->pageId());
        }
        letPageLoadGo();
    }
    outbox_ = std::make_shared<PageOutbox>(pageId, context_.get_executor());
}

// What the page load had not confirmed and may go elsewhere waits for the next one.
void BridgeServer::Impl::letPageLoadGo() {
    auto passedOn = outbox_->discard();
    outbox_.reset();
    std::vector<PassedOnMessage> forListeners;
    for (auto& message : passedOn) {
        if (!message.route.listener.empty()) {
            forListeners.push_back(std::move(message));
        } else {
            waitForNextPage(std::move(message));
        }
    }
    listeners_.passedOn(std::move(forListeners));
}

// A person who opens the page late sees the latest banners.
void BridgeServer::Impl::waitForNextPage(PassedOnMessage banner) {
    if (bannersWaitingForPage_.size() == maximumWaitingBanners) {
        LostPageMessages dropped;
        dropped.add(bannersWaitingForPage_.front().text->size(), bannersWaitingForPage_.front().subject);
        dropped.logAndClear("dropped", "meant for the page: only the newest " + std::to_string(maximumWaitingBanners) +
                                           " banners wait for a page");
        bannersWaitingForPage_.pop_front();
    }
    bannersWaitingForPage_.push_back(std::move(banner));
}

void BridgeServer::Impl::pageClosed(const PageConnection& page) {
    const auto current = currentPage_.lock();
    if (current.get() != &page) return;
    currentPage_.reset();
    outbox_->detach(page, page.endCause());
    // Without a page id, nothing can come back for what waits.
    if (!outbox_->pageId()) letPageLoadGo();
    // No page on screen: the application runs in the background until one comes back.
    ApplicationChrome::pageVisibilityChanged(false);
}

void BridgeServer::Impl::pageMessage(const PageConnection& page, std::string_view text) {
    if (currentPage_.lock().get() != &page) return;  // a replaced page drives nothing
    const auto parsed = PageMessage::read(text);
    if (!parsed) return;
    takeMessageOfPage(*parsed);
}

void BridgeServer::Impl::takeMessageOfPage(const Json& message) {
    const auto type = message.value("type", std::string());
    if (type == "handled") {
        outbox_->confirm(valueIn(message, "through"));
        return;
    }
    // Everything else is a numbered command, run once: one sent again after a reconnect has run.
    if (outbox_->takeCommand(valueIn(message, "seq")) != PageCommandNumbers::Verdict::Run) return;
    if (type == "exec") {
        executeCommand(message);
    } else if (type == "unrouted") {
        const auto& callbackId = valueIn(message, "callbackId");
        consoleLog("Bridge: the page got a result for the callback " +
                   (callbackId.is_string() ? printableCallbackId(callbackId.get_ref<const std::string&>()) : "null") +
                   ", which it does not have: the result was lost");
    } else if (type == "visibility") {
        ApplicationChrome::pageVisibilityChanged(message.value("visible", true));
    } else if (type == "dismissAlert") {
        const auto id = message.value("id", 0);
        std::erase_if(alerts_, [id](const Alert& alert) { return alert.id == id; });
    } else {
        consoleLog("Bridge: ignored a page message of unknown type");
    }
}

void BridgeServer::Impl::executeCommand(const Json& message) {
    auto read = PageMessage::commandOf(message);
    if (const auto* refusal = std::get_if<PageMessage::Refusal>(&read)) {
        answerRefusedCommand(refusal->callbackId, refusal->text);
        return;
    }
    const auto& command = std::get<BridgeCommand>(read);
    // Its results go to this page load alone.
    if (command.callbackId()) outbox_->callbacks().commandNamed(*command.callbackId());
    if (!commandHandler_) {
        answerRefusedCommand(command.callbackId(), "The web view is not loaded yet: " + command.service() + "." +
                                                       command.action() + " cannot run");
        return;
    }
    commandHandler_(command);
}

void BridgeServer::Impl::answerRefusedCommand(const std::optional<std::string>& callbackId, const std::string& text) {
    consoleLog("Bridge: " + text);
    if (!callbackId) return;
    sendToPage(BridgePageMessages::resultEntry(BridgeResult(BridgeResult::StatusError, text), *callbackId),
               "a refusal for callback " + printableCallbackId(*callbackId));
}

void BridgeServer::Impl::sendToPage(std::string message, std::string subject) {
    if (outbox_) {
        outbox_->send(std::move(message), std::move(subject));
        return;
    }
    LostPageMessages lost;
    lost.add(message.size(), subject);
    lost.logAndClear("lost", "meant for the page: no page is there to come back for it");
}

// A result goes to the page load whose command named its callback, or to a standing listener's
// page load; never to another page load as if it were its own.
void BridgeServer::Impl::deliverToPage(PageDelivery delivery) {
    const auto& callbackId = delivery.route.callbackId;
    const bool answersCallback = callbackId && *callbackId != noCallbackId;
    if (!delivery.route.listener.empty() && !delivery.registersListener) {
        listeners_.deliver(std::move(delivery), outbox_);
        return;
    }
    if (answersCallback && (!outbox_ || !outbox_->callbacks().isOpen(*callbackId))) {
        LostPageMessages lost;
        lost.add(delivery.message.size(), delivery.subject);
        lost.logAndClear("lost", "meant for a callback that no open page load has");
        return;
    }
    sendToPage(std::move(delivery.message), std::move(delivery.subject));
    if (!answersCallback) return;
    if (!delivery.keepsCallback) outbox_->callbacks().answeredFinally(*callbackId);
    if (delivery.registersListener) listeners_.registered(delivery.route.listener, *callbackId, outbox_);
}

Json BridgeServer::Impl::stateMessage() const {
    Json alerts = Json::array();
    for (const auto& alert : alerts_) {
        alerts.push_back({{"id", alert.id}, {"title", alert.title}, {"message", alert.message}, {"button", alert.button}});
    }
    return {
        {"type", "state"},
        {"appName", appName_},
        {"splash", splash_},
        {"startPage", startPageUrl_ ? Json(*startPageUrl_) : Json()},
        {"alerts", std::move(alerts)},
    };
}

// Every page gets the state as it connects: without one, nothing is lost.
void BridgeServer::Impl::sendState() {
    if (outbox_) outbox_->send(BridgePageMessages::serialise(stateMessage()), "the state");
}

// A page load that leaves before confirming a banner passes it on to the next one.
void BridgeServer::Impl::showBanner(const Json& banner) {
    PassedOnMessage message{
        std::make_shared<const std::string>(BridgePageMessages::serialise(Json{{"type", "banner"}, {"banner", banner}})),
        "a banner", PageRoute{.anyPage = true}};
    if (outbox_) {
        outbox_->send(std::move(message.text), std::move(message.subject), std::move(message.route));
    } else {
        waitForNextPage(std::move(message));
    }
}

// ---- BridgeServer ----

BridgeServer& BridgeServer::shared() { return dispatch::ProcessInstance<BridgeServer>::get(); }

BridgeServer::BridgeServer() : impl_(std::make_unique<Impl>(dispatch::MainQueue::shared().context())) {}

BridgeServer::~BridgeServer() { impl_->stop(); }

std::string BridgeServer::start(std::uint16_t port) {
    impl_->start(port);
    return pageUrl();
}

void BridgeServer::stop() { impl_->stop(); }

bool BridgeServer::isServing() const { return impl_->acceptor_.has_value(); }

std::uint16_t BridgeServer::port() const { return impl_->port_; }

std::string BridgeServer::pageUrl() const {
    if (!isServing()) return {};
    return impl_->pageOrigin() + "/?secret=" + impl_->secret_;
}

void BridgeServer::setContentFolder(std::filesystem::path folder) { impl_->contentFolder_ = std::move(folder); }

std::filesystem::path BridgeServer::contentFolder() const { return impl_->contentFolder_; }

void BridgeServer::setPageSettings(nlohmann::ordered_json settings) { impl_->pageSettings_ = std::move(settings); }

void BridgeServer::setAppName(std::string name) {
    impl_->appName_ = std::move(name);
    impl_->sendState();
}

void BridgeServer::showSplash() {
    impl_->splash_ = true;
    impl_->sendState();
}

bool BridgeServer::showStartPage(const std::filesystem::path& page) {
    auto& root = impl_->contentFolder_;
    if (root.empty()) root = page.parent_path();
    const auto url = ContentFiles::urlPathFor(root, page, "/www/");
    if (!url) {
        consoleLog("Bridge: the start page " + page.string() + " is not inside the content folder " + root.string());
        return false;
    }
    impl_->startPageUrl_ = *url;
    impl_->sendState();
    return true;
}

void BridgeServer::showAlert(const std::string& title, const std::string& message, const std::string& button) {
    impl_->alerts_.push_back({impl_->nextAlertId_++, title, message, button});
    impl_->sendState();
}

void BridgeServer::showBanner(const nlohmann::ordered_json& banner) { impl_->showBanner(banner); }

void BridgeServer::setCommandHandler(CommandHandler handler) {
    if (takingCommands_) impl_->commandHandler_ = std::move(handler);
}

void BridgeServer::stopTakingCommands() {
    takingCommands_ = false;
    impl_->commandHandler_ = [this](const BridgeCommand& command) {
        const std::string text =
            "The application is ending: " + command.service() + "." + command.action() + " was not run";
        consoleLog("Bridge: " + text);
        if (!command.callbackId()) return;
        sendToPage(BridgePageMessages::resultEntry(BridgeResult(BridgeResult::StatusError, text), *command.callbackId()),
                   "a refusal of " + command.service() + "." + command.action());
    };
}

void BridgeServer::setPageResetHandler(std::function<void()> handler) {
    impl_->pageResetHandler_ = std::move(handler);
}

void BridgeServer::setPageIdleTimeout(std::chrono::milliseconds timeout) { impl_->pageIdleTimeout_ = timeout; }

void BridgeServer::sendToPage(std::string message, std::string subject) {
    impl_->sendToPage(std::move(message), std::move(subject));
}

void BridgeServer::deliverToPage(PageDelivery delivery) { impl_->deliverToPage(std::move(delivery)); }

}  // namespace platform::bridge
