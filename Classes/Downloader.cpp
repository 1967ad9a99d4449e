#include "Classes/Downloader.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Classes/ContentFolder.h"
#include "Classes/FilePlacement.h"
#include "Classes/UrlFileName.h"
#include "platform/bridge/BridgeHost.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/HttpGet.h"
#include "platform/foundation/TransferStop.h"
#include "platform/foundation/ZipExtractor.h"

using platform::bridge::BridgeCommand;
using platform::bridge::BridgeHost;
using platform::bridge::BridgeResult;
using platform::foundation::AtomicFileWriter;
using platform::foundation::consoleLog;
using platform::foundation::HttpGet;
using platform::foundation::HttpResponse;
using platform::foundation::TransferStop;
using platform::foundation::ZipExtractor;

namespace {

constexpr std::string_view fileSuccessText = "extrace archive success";
constexpr std::string_view archiveSuccessText = "extract archive success";
constexpr std::string_view failureText = "Could not extract archive";
constexpr std::string_view attachmentsSubfolder = "/default/images/data/attachments/";

// Percent-escapes what may not stand in a URL, as UTF-8 bytes ("a b" gives "a%20b").
std::string percentEscaped(std::string_view text) {
    static constexpr std::string_view unescaped =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,/:;=?@#";
    std::string escaped;
    for (const char c : text) {
        if (unescaped.find(c) != std::string_view::npos) {
            escaped += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            escaped += hex;
        }
    }
    return escaped;
}

void answer(BridgeHost& host, const BridgeCommand& command, int status, std::string_view text) {
    host.sendResult(BridgeResult(status, nlohmann::ordered_json(percentEscaped(text))), command.callbackId());
}

// The pieces of a page text split at every separator; "" gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::optional<std::string> textArgument(const BridgeCommand& command) {
    const auto& args = command.args();
    if (!args.is_array() || args.empty() || !args[0].is_string()) return std::nullopt;
    return args[0].get<std::string>();
}

void refuseArgument(BridgeHost& host, const BridgeCommand& command, std::string_view format) {
    answer(host, command, BridgeResult::StatusError,
           command.action() + ": argument 0 must be a text of the form " + std::string(format));
}

struct Folders {
    std::string library;
    std::string content;
};

std::string findLibraryFolder(std::string_view notFoundLine) {
    std::string library = ContentFolder::libraryFolder();
    if (library.empty()) consoleLog(notFoundLine);
    return library;
}

float readAndLogSystemVersion() {
    const float version = ContentFolder::systemVersion();
    char line[64];
    std::snprintf(line, sizeof line, "version:%f", static_cast<double>(version));
    consoleLog(line);
    return version;
}

// Worked out afresh at every call: the Library folder, the system version, the content folder.
Folders locateFolders(std::string_view libraryNotFoundLine) {
    Folders folders;
    folders.library = findLibraryFolder(libraryNotFoundLine);
    folders.content = ContentFolder::path(folders.library, readAndLogSystemVersion());
    return folders;
}

std::string cachedPath(const std::string& folder, const std::optional<std::string>& fileName) {
    return fileName ? ContentFolder::appendingPathComponent(folder, *fileName) : std::string();
}

std::string placedPath(const Folders& folders, const std::optional<std::string>& fileName) {
    if (!fileName || folders.content.empty()) return {};
    return ContentFolder::appendingPathComponent(folders.content + std::string(attachmentsSubfolder), *fileName);
}

// What became of one download into the cache.
enum class Fetched {
    NoReply,      // no body: the transfer failed or was cut short (by the exit too)
    ErrorStatus,  // the server answered with an error status; nothing was cached
    NotSaved,     // a body arrived but could not be saved
    Saved,        // the whole body is at the cached path
};

// HttpGet hands over only 2xx bodies; every one of them is wanted unless said otherwise.
bool anySuccessStatus(long) { return true; }

// Streams the URL's body into a temporary file beside the cached path and renames it onto
// that path once the whole body has arrived with a status that `wanted` accepts.
Fetched fetchIntoCache(const std::string& url, const std::string& cached, HttpResponse& response,
                       bool (*wanted)(long status) = anySuccessStatus) {
    AtomicFileWriter writer(cached);
    response = HttpGet::fetch(url, writer);
    switch (response.outcome) {
        case HttpResponse::Outcome::NoReply:
        case HttpResponse::Outcome::Stopped:
            return Fetched::NoReply;
        case HttpResponse::Outcome::ErrorStatus:
            return Fetched::ErrorStatus;
        case HttpResponse::Outcome::Unwritable:
            return Fetched::NotSaved;
        case HttpResponse::Outcome::Body:
            break;
    }
    if (!wanted(response.statusCode)) return Fetched::ErrorStatus;
    return writer.commit() ? Fetched::Saved : Fetched::NotSaved;
}

// A cached archive is used without asking the server, so one that cannot be read (cut short
// by a crash, or not an archive at all) would fail every later request if it stayed.
void forgetDamagedArchive(const std::string& cachedArchive) {
    std::error_code error;
    if (std::filesystem::remove(cachedArchive, error)) {
        consoleLog("removed the archive that did not extract: " + cachedArchive);
    }
}

// A good archive whose files could not be written (a full disk, say), or whose file could not
// be read for a passing reason (no descriptor left), stays: it may be the only copy on a device
// that is offline, and the next request extracts it again.
bool extractCached(const std::string& cachedArchive, const std::string& contentFolder) {
    std::error_code fileError;
    switch (ZipExtractor::extract(cachedArchive, contentFolder, fileError)) {
        case ZipExtractor::Outcome::Extracted:
            return true;
        case ZipExtractor::Outcome::UnreadableArchive:
            forgetDamagedArchive(cachedArchive);
            return false;
        case ZipExtractor::Outcome::InaccessibleArchive:
            consoleLog("kept the archive that could not be read (" + fileError.message() + "): " + cachedArchive);
            return false;
        case ZipExtractor::Outcome::UnwritableDestination:
            consoleLog("kept the archive whose files could not be written into " + contentFolder + ": " +
                       cachedArchive);
            return false;
    }
    return false;
}

// Extracts the cached archive, downloading and caching it first when it is not there.
// Nothing when no extraction was performed: no body, or a body that could not be saved. An
// error status counts as a failed extraction, as its error page would fail to extract.
std::optional<bool> extractArchive(const std::string& url, const std::string& cachedArchive,
                                   const std::string& contentFolder) {
    if (cachedArchive.empty()) {
        consoleLog("error:no file name in the URL " + url);
        return std::nullopt;
    }
    if (!FilePlacement::exists(cachedArchive)) {
        HttpResponse response;
        switch (fetchIntoCache(url, cachedArchive, response)) {
            case Fetched::NoReply:
                consoleLog("error:" + response.error);
                return std::nullopt;
            case Fetched::ErrorStatus:
                consoleLog("error:" + response.error);
                return false;
            case Fetched::NotSaved:
                consoleLog("save fail");
                return std::nullopt;
            case Fetched::Saved:
                break;
        }
    }
    return extractCached(cachedArchive, contentFolder);
}

enum class Placement { Move, Copy };

bool place(Placement placement, const std::string& from, const std::string& to) {
    return placement == Placement::Move ? FilePlacement::move(from, to) : FilePlacement::copy(from, to);
}

// Places one attachment from the cache, downloading it first when it is not cached. Every
// failure is ignored: attachments never change an action's answer.
void placeAttachment(const std::string& url, const Folders& folders, Placement placement) {
    const auto fileName = UrlFileName::of(url);
    const std::string cached = cachedPath(folders.library, fileName);
    const std::string placed = placedPath(folders, fileName);
    if (cached.empty()) return;
    if (FilePlacement::exists(cached)) {
        if (!FilePlacement::exists(placed)) place(placement, cached, placed);
        return;
    }
    HttpResponse ignored;
    if (fetchIntoCache(url, cached, ignored) == Fetched::Saved) place(placement, cached, placed);
}

// Global queue: one notice attachment. Copied like downloadZips' attachments, but only a 200
// counts, and every transfer's outcome is logged. False when the exit stopped the transfer.
bool placeNoticeAttachment(const std::string& url, const Folders& folders) {
    const auto fileName = UrlFileName::of(url);
    const std::string cached = cachedPath(folders.library, fileName);
    const std::string placed = placedPath(folders, fileName);
    if (cached.empty()) {
        consoleLog("[iOS] file is create fail reason:0=>" + url);
        return true;
    }
    if (FilePlacement::exists(cached)) {
        if (!FilePlacement::exists(placed)) FilePlacement::copy(cached, placed);
        return true;
    }
    HttpResponse response;
    const Fetched fetched = fetchIntoCache(url, cached, response, [](long status) { return status == 200; });
    consoleLog("response statusCode:" + std::to_string(response.statusCode));
    switch (fetched) {
        case Fetched::Saved:
            consoleLog("[iOS] file is create success:" + cached);
            FilePlacement::copy(cached, placed);
            break;
        case Fetched::NotSaved:
            if (response.statusCode == 200) break;  // a 200 body that could not be written is not logged
            [[fallthrough]];
        case Fetched::NoReply:
        case Fetched::ErrorStatus:
            consoleLog("[iOS] file is create fail reason:" + std::to_string(response.statusCode) + "=>" + cached);
            break;
    }
    if (response.outcome != HttpResponse::Outcome::Stopped) return true;
    consoleLog("downloadNoitces: stopped by the exit: " + url);
    return false;
}

// Global queue. Ends only after the main thread has handed the answer over; a run that the exit
// cut short gives no answer.
void downloadNoticesInBackground(const std::shared_ptr<BridgeHost>& host, const BridgeCommand& command,
                                 const std::string& urlList) {
    try {
        const Folders folders = locateFolders("[iOS] downloadNoitces Library not found");
        consoleLog("[iOS] fileNoticeImageArray:" + urlList);
        for (const auto& url : split(urlList, ',')) {
            // The rest would be refused too; and the page is not told of a success it did not get.
            if (!placeNoticeAttachment(url, folders)) return;
        }
        consoleLog("[iOS] downloadSucc");
    } catch (const std::exception& error) {
        consoleLog(std::string("[iOS] downloadNoitces failed: ") + error.what());
    }
    platform::dispatch::MainQueue::shared().sync(
        [&] { answer(*host, command, BridgeResult::StatusOk, archiveSuccessText); });
}

}  // namespace

void Downloader::registerClass(platform::bridge::BridgePluginRegistry& registry) {
    registry.registerClass<Downloader>("Downloader", {
                                                         {"downloadFile", &Downloader::downloadFile},
                                                         {"downloadZips", &Downloader::downloadZips},
                                                         {"downloadNoitces", &Downloader::downloadNoitces},
                                                     });
}

void Downloader::downloadFile(const BridgeCommand& command) {
    const auto argument = textArgument(command);
    if (!argument) {
        refuseArgument(host(), command, "\"archive URL;attachment URL\"");
        return;
    }
    const auto pieces = split(*argument, ';');
    const Folders folders = locateFolders("Library not found");
    const std::string& archiveUrl = pieces[0];
    const auto extracted =
        extractArchive(archiveUrl, cachedPath(folders.library, UrlFileName::of(archiveUrl)), folders.content);
    const bool success = extracted.value_or(false);
    // Without ";" there is no attachment to place; the archive alone decides the answer.
    if (success && pieces.size() > 1) placeAttachment(pieces[1], folders, Placement::Move);
    answer(host(), command, success ? BridgeResult::StatusOk : BridgeResult::StatusError,
           success ? fileSuccessText : failureText);
}

void Downloader::downloadZips(const BridgeCommand& command) {
    const auto argument = textArgument(command);
    if (!argument) {
        refuseArgument(host(), command, "\"archive,archive,...;attachment,attachment,...\"");
        return;
    }
    const std::string library = findLibraryFolder("Library not found");
    const std::string archiveFolder = ContentFolder::appendingPathComponent(library, "appdir");
    if (!archiveFolder.empty() && !FilePlacement::exists(archiveFolder)) {
        std::error_code ignored;
        std::filesystem::create_directories(archiveFolder, ignored);
    }
    const Folders folders{library, ContentFolder::path(library, readAndLogSystemVersion())};

    const auto lists = split(*argument, ';');
    const auto archiveUrls = split(lists[0], ',');
    // Without ";", or with fewer attachments than archives, the archives go on alone.
    const auto attachmentUrls = lists.size() > 1 ? split(lists[1], ',') : std::vector<std::string>{};

    bool success = false;
    for (size_t i = 0; i < archiveUrls.size(); ++i) {
        const auto extracted = extractArchive(
            archiveUrls[i], cachedPath(archiveFolder, UrlFileName::of(archiveUrls[i])), folders.content);
        if (!extracted) {
            // A download cut short by the exit leaves the call unfinished, whatever came before.
            if (TransferStop::shared().stopped()) {
                success = false;
                break;
            }
            continue;
        }
        success = *extracted;
        if (success && i < attachmentUrls.size()) placeAttachment(attachmentUrls[i], folders, Placement::Copy);
    }
    answer(host(), command, success ? BridgeResult::StatusOk : BridgeResult::StatusError,
           success ? archiveSuccessText : failureText);
}

void Downloader::downloadNoitces(const BridgeCommand& command) {
    consoleLog("[iOS] downloadNoitces");
    const auto argument = textArgument(command);
    if (!argument) {
        refuseArgument(host(), command, "\"attachment,attachment,...\"");
        return;
    }
    auto sharedHost = host().shared_from_this();
    host().performInBackground([sharedHost, command, urlList = *argument] {
        downloadNoticesInBackground(sharedHost, command, urlList);
    });
}
