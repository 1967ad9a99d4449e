#pragma once

#include <utility>  // before Asio in C++20

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/bridge/PageDelivery.h"

namespace platform::bridge {

class BridgeCommand;
class PageConnection;

// The desktop web view: one HTTP + WebSocket server on 127.0.0.1, run on the main run loop.
// The page is served under a host name made for the run ("tavio-<hex>.localhost", which
// browsers resolve to this machine). It serves the shell page ("/", the splash and alerts),
// "/bridge.js", this run's page settings ("/page-settings.json") and the content folder under
// "/www/". Every request carries the run's secret in its query, or else the cookie that
// opening the page's URL sets; the cookie opens these files only. The page's WebSocket
// ("/bridge") must carry the secret itself and come from the server's own origin; the newest
// page connection takes over from older ones.
// All members are for the main thread unless they say otherwise.
class BridgeServer {
public:
    using CommandHandler = std::function<void(const BridgeCommand&)>;

    // The process's bridge server: the one main() owns (see
    // platform::dispatch::ProcessInstance), else a fallback. It serves on the main queue that
    // is shared() when it is made.
    static BridgeServer& shared();

    BridgeServer();
    // Stops serving. Destroy it after the web view controllers and before the main queue.
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free port) and answers the URL a person opens,
    // "http://tavio-<hex>.localhost:<port>/?secret=<hex>". Throws std::system_error when it
    // cannot listen.
    // May be called before the main run loop runs.
    std::string start(std::uint16_t port);
    void stop();
    bool isServing() const;
    std::uint16_t port() const;
    std::string pageUrl() const;

    // The folder served under "/www/" (the web application's files).
    void setContentFolder(std::filesystem::path folder);
    std::filesystem::path contentFolder() const;

    // Settings the application was started with for this run only (a JSON object), served
    // as "/page-settings.json" so that nothing per run is written into the content folder.
    void setPageSettings(nlohmann::ordered_json settings);

    // Chrome that the page draws.
    void setAppName(std::string name);
    void showSplash();
    // Shows the start page in place of the splash. False (and logged) when the page is not
    // inside the content folder.
    bool showStartPage(const std::filesystem::path& page);
    void showAlert(const std::string& title, const std::string& message, const std::string& button);
    void showBanner(const nlohmann::ordered_json& banner);  // {"title", "body", ...}

    // Where the page's commands go; without a handler they get an error result.
    void setCommandHandler(CommandHandler handler);
    // The application is ending: from now on every command gets an error result and runs
    // nothing, whatever handler is set.
    void stopTakingCommands();
    // Called when a newer page connection takes over from an older one.
    void setPageResetHandler(std::function<void()> handler);

    // How long a page connection may answer nothing, pings included, before it counts as gone
    // (60 s unless set); for connections made from now on.
    void setPageIdleTimeout(std::chrono::milliseconds timeout);

    // Sends one message to the page: it waits while the page is away and goes out once the
    // same page load connects again. Lost, and logged with subject (what it is), when no page
    // is there to come back for it: before the first page, or after a client without a page id.
    void sendToPage(std::string message, std::string subject = {});
    // A plug-in's message for the page: a result goes only to the page load whose command
    // named its callback, and is lost (logged) when that page load is gone; a result for a
    // standing listener waits for the next page load that registers the listener.
    void deliverToPage(PageDelivery delivery);

private:
    class Impl;
    friend class PageConnection;
    friend class HttpSession;
    std::unique_ptr<Impl> impl_;
    bool takingCommands_ = true;
};

}  // namespace platform::bridge
