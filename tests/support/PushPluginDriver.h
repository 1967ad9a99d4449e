#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "Classes/TavioPushMessagePlugin.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/WaitUntil.h"

namespace plugin_test {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Drives the real TavioPushMessagePlugin through a real bridge dispatcher on a main loop
// thread, as the page would under the service name "PushMessage", and reads back what reached
// the page.
class PushPluginDriver {
public:
    PushPluginDriver();

    // Runs one command; answers the page messages handed over while it ran.
    std::vector<ordered_json> execute(const std::string& action, ordered_json args,
                                      std::optional<std::string> callbackId);
    // The same for the page's other plug-in, "Downloader".
    std::vector<ordered_json> executeDownloader(const std::string& action, ordered_json args,
                                                std::optional<std::string> callbackId);
    // Runs the actions, each with its args and callback id, back to back as a page's burst.
    void executeBurst(std::vector<std::tuple<std::string, ordered_json, std::string>> commands);
    // The results {"status", "message", "keepCallback"} sent so far to one callback id.
    std::vector<ordered_json> resultsFor(const std::optional<std::string>& callbackId) const;
    // Every page message for one callback id, whatever its form.
    std::vector<ordered_json> messagesFor(const std::string& callbackId) const;
    // Waits until at least count results reached the id; answers them all.
    std::vector<ordered_json> waitForResults(const std::optional<std::string>& callbackId, std::size_t count = 1,
                                             std::chrono::milliseconds timeout = 5s) const;
    // The plug-in instance the bridge made (made on demand by a harmless command).
    std::shared_ptr<TavioPushMessagePlugin> plugin();

    // Runs getClient and answers the handle.
    std::string getClient(const std::string& host, int port);

private:
    tavio::test::PluginHarness harness_{{{"PushMessage", "TavioPushMessagePlugin"}, {"Downloader", "Downloader"}}};
    std::shared_ptr<TavioPushMessagePlugin> plugin_;
    int getClientCount_ = 0;
};

// A result as the older delivery path gives it to the page.
ordered_json result(int status, ordered_json message, bool keep);

using tavio::test::waitUntil;

}  // namespace plugin_test
