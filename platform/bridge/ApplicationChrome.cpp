#include "platform/bridge/ApplicationChrome.h"

#include "platform/bridge/BridgeServer.h"
#include "platform/uikit/Application.h"

namespace platform::bridge::ApplicationChrome {

using uikit::Application;
using uikit::ApplicationState;

void installPresenters() {
    auto& application = Application::shared();
    application.setAlertPresenter([](const std::string& title, const std::string& message, const std::string& button) {
        BridgeServer::shared().showAlert(title, message, button);
    });
    application.setNotificationPresenter([](const uikit::LocalNotification& notification) {
        nlohmann::ordered_json banner = {{"body", notification.alertBody}};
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
