#include "platform/bridge/BridgeViewController.h"

#include "platform/bridge/BridgeCommandDispatcher.h"
#include "platform/bridge/BridgeServer.h"

namespace platform::bridge {

namespace {

// The controller whose web view the page is; the latest one loaded.
const BridgeViewController* pageOwner = nullptr;

}  // namespace

BridgeViewController::BridgeViewController() = default;

BridgeViewController::~BridgeViewController() {
    if (pageOwner != this) return;
    pageOwner = nullptr;
    server_->setCommandHandler(nullptr);
    server_->setPageResetHandler(nullptr);
}

void BridgeViewController::loadViewIfNeeded() {
    if (dispatcher_) return;
    server_ = &BridgeServer::shared();
    // Plug-ins may outlive this view, so the host finds the server when it sends.
    auto host = std::make_shared<BridgeHost>([](PageDelivery delivery) {
        BridgeServer::shared().deliverToPage(std::move(delivery));
    });
    dispatcher_ = std::make_unique<BridgeCommandDispatcher>(BridgeConfig::fromMainBundle(),
                                                            BridgePluginRegistry::shared(), std::move(host));
    pageOwner = this;
    auto& server = *server_;
    server.setCommandHandler([dispatcher = dispatcher_.get()](const BridgeCommand& command) {
        dispatcher->execute(command);
    });
    server.setPageResetHandler([dispatcher = dispatcher_.get()] { dispatcher->resetPlugins(); });
    server.showStartPage(startPage_);
}

}  // namespace platform::bridge
