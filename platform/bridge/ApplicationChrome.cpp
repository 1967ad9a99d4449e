#include "platform/bridge/ApplicationChrome.h"

#include <string>
#include <string_view>

#include "platform/bridge/BridgeServer.h"
#include "platform/uikit/Application.h"

namespace platform::bridge::ApplicationChrome {

using uikit::Application;
using uikit::ApplicationState;

namespace {

// A banner shows a few lines; a body of a pushed message's size would only cost the page time
// and memory to draw. The listener still gets the whole message.
constexpr std::size_t kLongestBannerBody = 300;  // characters
constexpr std::string_view kGoesOn = "\u2026";

// The first kLongestBannerBody characters, and a mark when the text goes on.
std::string bannerBody(const std::string& text) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // inside a character
        if (characters++ == kLongestBannerBody) return text.substr(0, at).append(kGoesOn);
    }
    return text;
}

}  // namespace

void installPresenters() {
    auto& application = Application::shared();
    application.setAlertPresenter([](const std::string& title, const std::string& message, const std::string& button) {
        BridgeServer::shared().showAlert(title, message, button);
    });
    application.setNotificationPresenter([](const uikit::LocalNotification& notification) {
        nlohmann::ordered_json banner = {{"body", bannerBody(notification.alertBody)}};
        if (!notification.soundName.empty()) banner["sound"] = notification.soundName;
        if (notification.applicationIconBadgeNumber != 0) banner["badge"] = notification.applicationIconBadgeNumber;
        BridgeServer::shared().showBanner(banner);
    });
}

void pageVisibilityChanged(bool visible) {
    auto& application = Application::shared();
    const auto wanted = visible ? ApplicationState::Active : ApplicationState::Background;
    if (application.applicationState() != wanted) application.setApplicationState(wanted);
}

}  // namespace platform::bridge::ApplicationChrome
