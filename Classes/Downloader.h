#pragma once

#include "platform/bridge/BridgeCommand.h"
#include "platform/bridge/BridgePlugin.h"
#include "platform/bridge/BridgePluginRegistry.h"

// Fetches zip archives and attachments from web servers into the page's content folder.
// Archives are kept in the Library folder as a cache and extracted into the content folder;
// attachments are kept there too and placed in the content folder's attachments folder.
// A cached file is used again without any network access. The plug-in holds no state.
class Downloader : public platform::bridge::BridgePlugin {
public:
    static void registerClass(platform::bridge::BridgePluginRegistry& registry);

    // Main thread, transfers included. Argument 0: "archive URL;attachment URL".
    // Answers "extrace archive success" or an error "Could not extract archive".
    void downloadFile(const platform::bridge::BridgeCommand& command);

    // Main thread, transfers included. Argument 0: "archive,archive,...;attachment,attachment,...",
    // attachment i belonging to archive i. Answers by the last extraction performed:
    // "extract archive success" or an error "Could not extract archive".
    void downloadZips(const platform::bridge::BridgeCommand& command);

    // Returns at once; the work runs on the global queue and hands its answer, always
    // "extract archive success", to the main thread. Argument 0: "attachment,attachment,...".
    void downloadNoitces(const platform::bridge::BridgeCommand& command);
};
