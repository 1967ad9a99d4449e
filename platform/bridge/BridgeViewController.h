#pragma once

#include <memory>
#include <string>

namespace platform::bridge {

class BridgeCommandDispatcher;
class BridgeServer;

// The web view's controller. Set the start page (a file path inside the content folder)
// before the view is first loaded; loading the view shows that page in the browser in place
// of the splash, with the bridge available to it. Main thread only. Destroy it before the
// bridge server it loaded its view on.
class BridgeViewController {
public:
    BridgeViewController();
    ~BridgeViewController();
    BridgeViewController(const BridgeViewController&) = delete;
    BridgeViewController& operator=(const BridgeViewController&) = delete;

    const std::string& startPage() const { return startPage_; }
    void setStartPage(std::string path) { startPage_ = std::move(path); }

    // Loads the start page on first call; later calls do nothing.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return dispatcher_ != nullptr; }

private:
    std::string startPage_;
    BridgeServer* server_ = nullptr;  // the server the view was loaded on
    std::unique_ptr<BridgeCommandDispatcher> dispatcher_;
};

}  // namespace platform::bridge
