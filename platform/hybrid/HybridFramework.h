#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace platform::hybrid {

class HybridInitDelegate;

// The framework's process-wide facade. Start-up installs the bundle's www/ as the content
// folder (<Library>/Application Support/www) on first run and finds the main page in it.
class HybridFramework {
public:
    static HybridFramework& shared();

    // Main thread: shows the splash screen until the web view is shown.
    void showSplash();

    // Returns at once; the start-up runs on the global queue and then calls the delegate's
    // hybInitWebFrameworkDidCompleteWithResult once, on the main thread: status 0 when the
    // main page is in place, else a non-zero status and a message saying what is missing.
    // The delegate must outlive that call.
    void startWebFramework(HybridInitDelegate& delegate);

    // The main page's file path; empty before a successful start-up.
    std::string mainPagePath() const;

    // <Library>/Application Support/www.
    static std::filesystem::path contentFolder();
    static constexpr const char* mainPageName = "index.html";

private:
    HybridFramework() = default;

    mutable std::mutex mutex_;
    std::string mainPagePath_;  // guarded by mutex_
};

}  // namespace platform::hybrid
