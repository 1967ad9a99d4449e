/*
 * Drives the Downloader plug-in end to end through a real bridge host and dispatcher. Each test
 * places archives and attachments on a local HTTP server, sends an action on the main queue and
 * waits for the answer the host passes on to the page. Every test gets a fresh fixture with its
 * own home folder, so the Library cache, its appdir folder and the content folder all start empty.
 * The server's log of request paths shows which runs reached the network and which were served
 * from the cache. Answers are matched by callback id, so several runs in one test never take each
 * other's replies.
 */
#include "Classes/Downloader.h"
#include "Classes/ContentFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/bridge/BridgeCommandDispatcher.h"
#include "platform/bridge/BridgeConfig.h"
#include "platform/bridge/BridgeHost.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ProcessInstance.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/TransferStop.h"
#include "tests/integration/downloader/HttpTestServer.h"
#include "tests/support/DescriptorsUsedUp.h"
#include "tests/support/Files.h"
#include "tests/support/MainLoopThread.h"
#include "tests/support/TempDir.h"
#include "tests/support/TmpfsMount.h"
#include "tests/unit/downloader/ZipBuilder.h"

namespace fs = std::filesystem;
using namespace platform::bridge;
using platform::foundation::ConsoleLog;
using tavio::test::HttpTestServer;
using tavio::test::TmpfsMount;
using tavio::test::ZipBuilder;

using tavio::test::readFile;
using tavio::test::writeFile;

namespace {



// A status of -1 and a null message stay when no answer with the awaited callback id arrives
// within the wait, so a missing answer fails the status checks instead of hanging the test.
struct Answer {
    int status = -1;
    nlohmann::json message;
};

// These are compared byte for byte with the answers. downloadFile succeeds with the first,
// downloadZips and downloadNoitces with the second, and a failed extraction answers the third.
const std::string fileSuccess = "extrace%20archive%20success";
const std::string archiveSuccess = "extract%20archive%20success";
const std::string failure = "Could%20not%20extract%20archive";

// The plug-in behind a real bridge host and dispatcher, a home folder of its own whose content
// folder is Library/Application Support/www, and a real HTTP server.
class DownloaderTest : public ::testing::Test {
protected:
    // The home folder is set before any path under it is built. Downloader is registered before
    // the dispatcher is made from that registry and from a config that maps the service name
    // "Downloader" to it. The host hands every page message to record.
    DownloaderTest() {
        platform::foundation::Sandbox::setHome(home_.path());
        fs::create_directories(attachments());
        Downloader::registerClass(registry_);
        host_ = std::make_shared<BridgeHost>([this](std::string message) { record(std::move(message)); });
        dispatcher_ = std::make_unique<BridgeCommandDispatcher>(BridgeConfig(std::map<std::string, std::string>{{"Downloader", "Downloader"}}),
                                                                registry_, host_);
    }

    // The dispatcher is released on the main queue, the queue its commands were executed on, while
    // mainLoop_ and the host are still alive; members are destroyed only after this body.
    ~DownloaderTest() override {
        platform::dispatch::MainQueue::shared().sync([this] { dispatcher_.reset(); });
    }

    fs::path home() const { return home_.path(); }
    fs::path library() const { return home_ / "Library"; }
    fs::path content() const { return library() / "Application Support" / "www"; }
    fs::path attachments() const { return content() / "default/images/data/attachments"; }

    // Each call takes a fresh id (Downloader1, Downloader2, ...), executes the command
    // synchronously on the main queue, then waits up to 30 seconds for the page message that
    // carries that id.
    Answer run(const std::string& action, nlohmann::ordered_json args) {
        const std::string callbackId = "Downloader" + std::to_string(++lastCallbackId_);
        platform::dispatch::MainQueue::shared().sync(
            [&] { dispatcher_->execute(BridgeCommand("Downloader", action, args, callbackId)); });
        return waitForAnswer(callbackId);
    }
    // A single text becomes the one-element argument array, so it is argument 0.
    Answer run(const std::string& action, const std::string& text) {
        return run(action, nlohmann::ordered_json::array({text}));
    }

    // downloadZips caches archives under Library/appdir and the other actions directly in Library;
    // for example, downloadZips with "a.zip" gives Library/appdir/a.zip.
    fs::path cachedArchive(const std::string& action, const std::string& name) const {
        return action == "downloadZips" ? library() / "appdir" / name : library() / name;
    }

    // The action fetches an archive while the content folder cannot take its files: the page
    // hears of the failure and the archive stays cached. Once repaired, the same call extracts
    // the cached archive without asking the server.
    void expectKeptUntilTheContentFolderIsRepaired(const std::string& action, const std::string& name,
                                                   const std::function<void()>& repair) {
        const std::string archive = ZipBuilder::bytes({{"sub/page.html", name}});
        server.put(name + ".zip", archive);
        const std::string url = server.url("/" + name + ".zip");
        log.clear();

        // The first run must fail while the archive stays cached byte for byte, and the log must
        // say it was kept.
        Answer answer = run(action, url);
        EXPECT_EQ(answer.status, BridgeResult::StatusError);
        EXPECT_EQ(answer.message, failure);
        EXPECT_EQ(readFile(cachedArchive(action, name + ".zip")), archive);
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const auto& line) { return line.starts_with("kept the archive whose files"); }));

        // After the repair, a second run that extracts while the server still counts one request
        // shows the cached copy was used.
        repair();
        answer = run(action, url);
        EXPECT_EQ(answer.status, BridgeResult::StatusOk);
        EXPECT_EQ(readFile(content() / "sub/page.html"), name);
        EXPECT_EQ(requestsFor("/" + name + ".zip"), 1u);
    }

    // Counts exact matches of whole request paths, query included, so "/a.zip" and
    // "/status/404/a.zip" are counted apart.
    size_t requestsFor(const std::string& path) const {
        const auto requests = server.requests();
        return static_cast<size_t>(std::count(requests.begin(), requests.end(), path));
    }

    HttpTestServer server;
    // Holds the ConsoleLog lines; tests clear it before a run whose lines they check.
    ConsoleLog::Capture log;

private:
    // The mutex is needed because messages are recorded from the thread the host answers on while
    // the test thread waits; every arrival wakes all waiters.
    void record(std::string message) {
        std::lock_guard lock(mutex_);
        pageMessages_.push_back(nlohmann::json::parse(message));
        arrived_.notify_all();
    }

    // Each wake scans all recorded messages. None are ever removed, and ids come from a counter,
    // so the first match is the one answer for that run.
    Answer waitForAnswer(const std::string& callbackId) {
        std::unique_lock lock(mutex_);
        Answer answer;
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& message : pageMessages_) {
                if (message.value("callbackId", "") == callbackId) {
                    answer = {message["status"].get<int>(), message["message"]};
                    return true;
                }
            }
            return false;
        });
        return answer;
    }

    // Declared before the registry, host and dispatcher, so the home folder and the main loop
    // outlive them.
    tavio::test::TempDir home_;
    tavio::test::MainLoopThread mainLoop_;
    BridgePluginRegistry registry_;
    std::shared_ptr<BridgeHost> host_;
    std::unique_ptr<BridgeCommandDispatcher> dispatcher_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<nlohmann::json> pageMessages_;
    int lastCallbackId_ = 0;
};

}  // namespace

// First run: the archive is fetched, cached in Library and extracted over the content folder;
// unrelated files such as keep.txt survive, and the attachment is moved into the attachments
// folder.
TEST_F(DownloaderTest, DownloadFileCachesTheArchiveExtractsItAndMovesTheAttachment) {
    const std::string archive = ZipBuilder::bytes({{"index.html", "v1"}, {"js/app.js", "code"}});
    server.put("pkg/app.zip", archive);
    server.put("img/photo.png", "png1");
    writeFile(content() / "index.html", "old");
    writeFile(content() / "keep.txt", "mine");
    const std::string argument = server.url("/pkg/app.zip") + ";" + server.url("/img/photo.png");

    Answer answer = run("downloadFile", argument);
    EXPECT_EQ(answer.status, BridgeResult::StatusOk);
    EXPECT_EQ(answer.message, fileSuccess);
    EXPECT_EQ(readFile(library() / "app.zip"), archive);
    EXPECT_EQ(readFile(content() / "index.html"), "v1");
    EXPECT_EQ(readFile(content() / "js/app.js"), "code");
    EXPECT_EQ(readFile(content() / "keep.txt"), "mine");
    EXPECT_EQ(readFile(attachments() / "photo.png"), "png1");
    EXPECT_FALSE(fs::exists(library() / "photo.png")) << "moved, not copied";
    EXPECT_TRUE(log.contains("version:" + std::to_string(ContentFolder::systemVersion())));

    // The cached archive is extracted again without the network; the moved attachment is
    // fetched again, cannot be moved onto the placed one and stays in the cache.
    writeFile(content() / "index.html", "edited");
    // The attachment is gone from Library after the move, so it is fetched again (two requests in
    // all). The archive is still cached and brings "v1" back without a request.
    server.put("img/photo.png", "png2");
    answer = run("downloadFile", argument);
    EXPECT_EQ(answer.message, fileSuccess);
    EXPECT_EQ(readFile(content() / "index.html"), "v1");
    EXPECT_EQ(requestsFor("/pkg/app.zip"), 1u);
    EXPECT_EQ(requestsFor("/img/photo.png"), 2u);
    EXPECT_EQ(readFile(library() / "photo.png"), "png2");
    EXPECT_EQ(readFile(attachments() / "photo.png"), "png1");

    // Both files in place: no network access at all.
    answer = run("downloadFile", argument);
    EXPECT_EQ(answer.message, fileSuccess);
    // Three requests in all: the archive once and the attachment twice; this third run adds none.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(readFile(attachments() / "photo.png"), "png1");
}

// Every case must fail before the attachment is asked for, so no request for photo.png is ever
// made.
TEST_F(DownloaderTest, DownloadFileWithoutAGoodArchiveAnswersAnErrorAndLeavesTheAttachment) {
    server.put("img/photo.png", "png");
    server.put("bad.zip", "<html>not an archive</html>");
    server.put("evil.zip", ZipBuilder::bytes({{"ok.txt", "fine"}, {"../../../escaped.txt", "planted"}}));
    struct Case {
        std::string archiveUrl;
        bool wholeBody;  // a whole 2xx body arrived, and did not extract
    };
    // wholeBody marks the two bodies that arrive whole but do not extract: an HTML page, and an
    // archive with an entry climbing out of the folder. That archive is refused as a whole, so
    // even ok.txt is not written.
    const std::vector<Case> cases = {
        // Cut at its NUL the name would be bad.zip, which must not be cached under it.
        {server.url("/bad.zip") + std::string(1, '\0') + "x", false},
        {server.url("/status/404/missing.zip"), false},
        {server.url("/status/500/error.zip"), false},
        {server.url("/truncated/cut.zip"), false},
        {server.url("/bad.zip"), true},
        {server.url("/evil.zip"), true},
        {server.url("/pkg/"), false},        // no file name
        {server.url("/pkg/.."), false},      // a name that is no file
        {"file:///etc/hostname", false},     // only http and https
        {"", false},
    };
    for (const auto& [archiveUrl, wholeBody] : cases) {
        SCOPED_TRACE(archiveUrl);
        log.clear();
        const Answer answer = run("downloadFile", archiveUrl + ";" + server.url("/img/photo.png"));
        EXPECT_EQ(answer.status, BridgeResult::StatusError);
        EXPECT_EQ(answer.message, failure);
        // Nothing stays cached: a kept archive that does not extract would fail every later request.
        const auto name = fs::path(archiveUrl).filename();
        if (!name.empty() && name != "..") {
            EXPECT_FALSE(fs::exists(library() / name));
        }
        // The log prefix tells a body that was downloaded and then removed apart from a failure
        // before any body arrived.
        const std::string why = wholeBody ? "removed the archive that did not extract: " : "error:";
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(why); }));
    }
    EXPECT_EQ(requestsFor("/img/photo.png"), 0u);
    EXPECT_FALSE(fs::exists(attachments() / "photo.png"));
    EXPECT_FALSE(fs::exists(content() / "ok.txt"));
    EXPECT_FALSE(fs::exists(home() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(library() / "hostname"));
}

// Names as long as a folder allows: the temporary file of a download must not be longer still.
TEST_F(DownloaderTest, DownloadsFilesWhoseNamesAreTheLongestAllowed) {
    // pathconf gives the longest name the Library folder allows. With a limit of 255, the names
    // are 251 letters plus the 4-byte extension, exactly 255.
    const auto longest = static_cast<std::size_t>(::pathconf(library().c_str(), _PC_NAME_MAX));
    const std::string archiveName = std::string(longest - 4, 'a') + ".zip";
    const std::string attachmentName = std::string(longest - 4, 'p') + ".png";
    server.put(archiveName, ZipBuilder::bytes({{"long.txt", "long"}}));
    server.put(attachmentName, "png");

    const Answer answer = run("downloadFile", server.url("/" + archiveName) + ";" + server.url("/" + attachmentName));
    EXPECT_EQ(answer.message, fileSuccess);
    EXPECT_TRUE(fs::exists(library() / archiveName));
    EXPECT_EQ(readFile(content() / "long.txt"), "long");
    EXPECT_EQ(readFile(attachments() / attachmentName), "png");
}

// A cached archive cut short (by a crash while it was written) fails to extract once, is
// removed, and the next request downloads it again; an intact one never asks the server.
TEST_F(DownloaderTest, ACachedArchiveThatDoesNotExtractIsDownloadedAgainNextTime) {
    // cachedFolder "." stands for the Library folder itself.
    struct Case {
        std::string action;
        std::string cachedFolder;  // under the Library folder
        std::string success;
    };
    const std::vector<Case> cases = {
        {"downloadFile", ".", fileSuccess},
        {"downloadZips", "appdir", archiveSuccess},
    };
    for (const auto& [action, cachedFolder, success] : cases) {
        SCOPED_TRACE(action);
        const std::string name = action + ".zip";
        const std::string archive = ZipBuilder::bytes({{action + ".txt", "whole"}});
        server.put(name, archive);
        const fs::path cached = library() / cachedFolder / name;
        // Half an archive is placed where the cache is looked for. The first run reads it, fails
        // and removes it without any request; the second fetches it once; the third uses the cache
        // again.
        writeFile(cached, archive.substr(0, archive.size() / 2));

        Answer answer = run(action, server.url("/" + name));
        EXPECT_EQ(answer.status, BridgeResult::StatusError);
        EXPECT_EQ(answer.message, failure);
        EXPECT_FALSE(fs::exists(cached));
        EXPECT_EQ(requestsFor("/" + name), 0u);

        answer = run(action, server.url("/" + name));
        EXPECT_EQ(answer.message, success);
        EXPECT_EQ(readFile(cached), archive);
        EXPECT_EQ(readFile(content() / (action + ".txt")), "whole");
        EXPECT_EQ(requestsFor("/" + name), 1u);

        answer = run(action, server.url("/" + name));
        EXPECT_EQ(answer.message, success);
        EXPECT_EQ(requestsFor("/" + name), 1u);
    }
}

// An archive whose entries clash (a file "x/a" and a file "x/a/b") can never extract: it is
// removed, so that once the server's archive is mended the next call fetches it again.
TEST_F(DownloaderTest, AnArchiveWhoseEntriesClashIsFetchedAgainOnceTheServerMendsIt) {
    // "x/a" as a file and "x/a/b" below it cannot both exist, so extraction fails whatever the
    // content folder holds.
    for (const std::string action : {"downloadFile", "downloadZips"}) {
        SCOPED_TRACE(action);
        const std::string name = action + "-clash.zip";
        const std::string success = action == "downloadFile" ? fileSuccess : archiveSuccess;
        server.put(name, ZipBuilder::bytes({{action + "/a", "file"}, {action + "/a/b", "below"}}));
        log.clear();

        Answer answer = run(action, server.url("/" + name));
        EXPECT_EQ(answer.status, BridgeResult::StatusError);
        EXPECT_EQ(answer.message, failure);
        EXPECT_FALSE(fs::exists(cachedArchive(action, name)));
        EXPECT_TRUE(log.contains("removed the archive that did not extract: " + cachedArchive(action, name).string()));
        EXPECT_FALSE(fs::exists(content() / action)) << "nothing of it written";

        const std::string mended = ZipBuilder::bytes({{action + "/a/b", "mended"}});
        server.put(name, mended);
        answer = run(action, server.url("/" + name));
        EXPECT_EQ(answer.message, success);
        // Two requests: because the clashing archive was removed, the mended one had to be
        // fetched.
        EXPECT_EQ(requestsFor("/" + name), 2u);
        EXPECT_EQ(readFile(cachedArchive(action, name)), mended);
        EXPECT_EQ(readFile(content() / action / "a/b"), "mended");
    }
}

// A cached archive whose file cannot be opened for a passing reason (the process has no file
// descriptor left) is kept, and the log says why; once descriptors are free again, the same
// call extracts it without asking the server.
TEST_F(DownloaderTest, ACachedArchiveThatCannotBeOpenedForAPassingReasonIsKept) {
#if defined(__SANITIZE_ADDRESS__)
    // With no descriptor left, UBSan cannot check a pointer's memory and reports a false
    // "invalid vptr" on the test's own fixture. ZipExtractor's own test covers the sanitized build.
    GTEST_SKIP() << "the sanitizers need file descriptors of their own";
#endif
    // The archive is cached before the run, so both runs read it from disk and the server is never
    // asked.
    for (const std::string action : {"downloadFile", "downloadZips"}) {
        SCOPED_TRACE(action);
        const std::string name = action + "-kept.zip";
        const std::string success = action == "downloadFile" ? fileSuccess : archiveSuccess;
        const std::string archive = ZipBuilder::bytes({{action + "-kept.txt", "kept"}});
        server.put(name, archive);
        writeFile(cachedArchive(action, name), archive);
        log.clear();

        Answer answer;
        {
            // No descriptors are left only inside this block; leaving it frees them before the
            // checks and the second run.
            const tavio::test::DescriptorsUsedUp noDescriptorLeft;
            answer = run(action, server.url("/" + name));
        }
        EXPECT_EQ(answer.status, BridgeResult::StatusError);
        EXPECT_EQ(answer.message, failure);
        EXPECT_EQ(readFile(cachedArchive(action, name)), archive);
        // The logged reason is the text the generic category gives for EMFILE, followed by the
        // cached path.
        EXPECT_TRUE(log.contains("kept the archive that could not be read (" +
                                 std::error_code(EMFILE, std::generic_category()).message() +
                                 "): " + cachedArchive(action, name).string()));

        answer = run(action, server.url("/" + name));
        EXPECT_EQ(answer.message, success);
        EXPECT_EQ(readFile(content() / (action + "-kept.txt")), "kept");
        EXPECT_EQ(requestsFor("/" + name), 0u);
    }
}

// A file named "sub" stands where the archive needs the folder sub for sub/page.html. The repair
// removes it, and remove_all clears what the repaired run extracted before the next action.
TEST_F(DownloaderTest, AGoodArchiveStaysCachedWhileAFileStandsWhereAFolderMustGo) {
    for (const std::string action : {"downloadFile", "downloadZips"}) {
        SCOPED_TRACE(action);
        writeFile(content() / "sub", "a file");
        expectKeptUntilTheContentFolderIsRepaired(action, action + "-blocked", [&] { fs::remove(content() / "sub"); });
        fs::remove_all(content() / "sub");
    }
}

// A real full file system, out of bytes or out of files, and a read-only one.
TEST_F(DownloaderTest, AGoodArchiveStaysCachedWhileTheContentFolderIsFullOrReadOnly) {
    // The temporary mount is only a probe for the right to mount. It is gone again before the
    // cases mount their own.
    if (!TmpfsMount(content(), "size=64k").mounted()) GTEST_SKIP() << "no right to mount a file system here";
    struct Case {
        std::string name;
        std::string action;
        std::string options;
        TmpfsMount::Access access;
        bool fillUp;  // leaves no byte free until the filler goes; the others last until unmounted
    };
    const std::vector<Case> cases = {
        {"full", "downloadFile", "size=64k", TmpfsMount::Access::ReadWrite, true},
        {"no-inode-left", "downloadZips", "size=1m,nr_inodes=1", TmpfsMount::Access::ReadWrite, false},
        {"read-only", "downloadFile", "size=1m", TmpfsMount::Access::ReadOnly, false},
    };
    for (const auto& [name, action, options, access, fillUp] : cases) {
        SCOPED_TRACE(name);
        // Held in an optional built in place, so the repair can unmount by resetting it, which
        // uncovers the writable folder beneath.
        std::optional<TmpfsMount> mount(std::in_place, content(), options, access);
        ASSERT_TRUE(mount->mounted());
        // With 64 KiB of filler the 64k file system has no byte left; the repair removes only the
        // filler and the mount stays.
        if (fillUp) writeFile(content() / "filler", std::string(64 * 1024, 'x'));
        expectKeptUntilTheContentFolderIsRepaired(action, name, [&] {
            if (fillUp) {
                fs::remove(content() / "filler");
            } else {
                mount.reset();
            }
        });
        // Clears the extracted sub folder; at the end of the iteration the optional also releases
        // any mount still held.
        fs::remove_all(content() / "sub");
    }
}

// An HTTP error reply counts as a failed extraction; a transfer that brings no reply at all, or
// is cut short, leaves the outcome as it was.
TEST_F(DownloaderTest, DownloadZipsAnswersByTheLastExtractionPerformed) {
    // The answer follows the last extraction that ran. A 404 or 500 sets failure, a cut transfer
    // changes nothing, and with nothing extracted at all ({"cut"}) the answer is an error. For
    // example, {"ok", "corrupt", "cut"}: ok succeeds, corrupt fails, cut leaves the failure.
    struct Case {
        std::vector<std::string> archives;  // "ok", "corrupt", "404", "500" or "cut"
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"ok", "404"}, BridgeResult::StatusError, failure},
        {{"ok", "500", "ok"}, BridgeResult::StatusOk, archiveSuccess},
        {{"ok", "cut"}, BridgeResult::StatusOk, archiveSuccess},
        {{"404", "404"}, BridgeResult::StatusError, failure},
        {{"cut"}, BridgeResult::StatusError, failure},
        {{"ok", "corrupt"}, BridgeResult::StatusError, failure},
        {{"corrupt", "ok"}, BridgeResult::StatusOk, archiveSuccess},
        {{"ok", "corrupt", "cut"}, BridgeResult::StatusError, failure},
    };
    int scenario = 0;
    for (const auto& [kinds, status, message] : cases) {
        ++scenario;
        std::string archives;
        std::string attachments;
        for (size_t i = 0; i < kinds.size(); ++i) {
            // Names such as "s3-1" differ for each scenario, so no archive cached by an earlier
            // scenario is found again.
            const std::string name = "s" + std::to_string(scenario) + "-" + std::to_string(i);
            std::string path = "/" + name + ".zip";
            if (kinds[i] == "ok") server.put(name + ".zip", ZipBuilder::bytes({{name + ".txt", "x"}}));
            if (kinds[i] == "corrupt") server.put(name + ".zip", "PK broken");
            // A "404" archive is never put on the server, and a "cut" one is asked for under
            // /truncated.
            if (kinds[i] == "500") path = "/status/500" + path;
            if (kinds[i] == "cut") path = "/truncated" + path;
            server.put(name + ".png", "attachment");
            // The argument has the form archive,archive;attachment,attachment, the attachments
            // matched to the archives by position.
            archives += (i ? "," : "") + server.url(path);
            attachments += (i ? "," : "") + server.url("/" + name + ".png");
        }
        SCOPED_TRACE(archives);
        const Answer answer = run("downloadZips", archives + ";" + attachments);
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.message, message);
        for (size_t i = 0; i < kinds.size(); ++i) {
            const std::string name = "s" + std::to_string(scenario) + "-" + std::to_string(i);
            // An attachment follows only its own archive's successful extraction.
            EXPECT_EQ(requestsFor("/" + name + ".png"), kinds[i] == "ok" ? 1u : 0u) << name;
            // Only a whole 2xx body that extracts stays cached.
            EXPECT_EQ(fs::exists(library() / "appdir" / (name + ".zip")), kinds[i] == "ok") << name;
        }
    }
    // Names beginning with "." are taken for temporary download files; none may remain once the
    // cut and failed transfers are over.
    for (const auto& file : fs::directory_iterator(library() / "appdir")) {
        EXPECT_FALSE(file.path().filename().string().starts_with(".")) << "temporary file left: " << file.path();
    }
}

// The exit's stop ends a downloadZips under way with a failure, though an archive before it
// extracted, and keeps no part of the archive it cut short.
TEST_F(DownloaderTest, DownloadZipsStoppedByTheExitAnswersAnError) {
    // The test owns this stop for its lifetime; its stopAll ends the transfers under way.
    platform::dispatch::Owned<platform::foundation::TransferStop> stop;
    server.put("first.zip", ZipBuilder::bytes({{"first.txt", "x"}}));
    // run blocks until the answer, so it runs on another thread while this one waits for the
    // second transfer and stops it.
    auto answer = std::async(std::launch::async, [&] {
        return run("downloadZips", server.url("/first.zip") + "," + server.url("/trickle/second.zip") + ";");
    });
    const auto waitStart = std::chrono::steady_clock::now();
    // Polls every 20 ms, for at most 20 seconds, until the trickling transfer has reached the
    // server.
    while (requestsFor("/trickle/second.zip") == 0 && std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(requestsFor("/trickle/second.zip"), 1u) << "the second archive under way";

    stop->stopAll();
    const Answer stopped = answer.get();
    EXPECT_EQ(stopped.status, BridgeResult::StatusError);
    EXPECT_EQ(stopped.message, failure);
    EXPECT_TRUE(log.contains("error:stopped by the exit"));
    EXPECT_EQ(readFile(content() / "first.txt"), "x");
    std::vector<std::string> cached;
    // Only the first, whole archive is in appdir: neither the cut one nor a temporary file of it.
    for (const auto& file : fs::directory_iterator(library() / "appdir")) cached.push_back(file.path().filename());
    EXPECT_EQ(cached, std::vector<std::string>{"first.zip"}) << "nothing of the stopped archive";
}

TEST_F(DownloaderTest, DownloadZipsKeepsArchivesInTheArchiveFolderAndCopiesAttachments) {
    const std::string first = ZipBuilder::bytes({{"one/a.txt", "a"}});
    const std::string second = ZipBuilder::bytes({{"two/b.txt", "b"}});
    server.put("z/first.zip", first);
    server.put("z/second.zip", second);
    server.put("a/new.png", "new");
    // Already cached and placed: left alone, not fetched.
    writeFile(library() / "old.png", "cached");
    writeFile(attachments() / "old.png", "placed");
    const std::string argument = server.url("/z/first.zip") + "," + server.url("/z/second.zip") + ";" +
                                 server.url("/a/new.png") + "," + server.url("/a/old.png");

    Answer answer = run("downloadZips", argument);
    EXPECT_EQ(answer.status, BridgeResult::StatusOk);
    EXPECT_EQ(answer.message, archiveSuccess);
    EXPECT_EQ(readFile(library() / "appdir/first.zip"), first);
    EXPECT_EQ(readFile(library() / "appdir/second.zip"), second);
    EXPECT_FALSE(fs::exists(library() / "first.zip"));
    EXPECT_EQ(readFile(content() / "one/a.txt"), "a");
    EXPECT_EQ(readFile(content() / "two/b.txt"), "b");
    EXPECT_EQ(readFile(library() / "new.png"), "new");
    EXPECT_EQ(readFile(attachments() / "new.png"), "new") << "copied, the cache keeps its file";
    EXPECT_EQ(readFile(library() / "old.png"), "cached");
    EXPECT_EQ(readFile(attachments() / "old.png"), "placed");

    // Everything cached: the same call needs no network.
    fs::remove(content() / "one/a.txt");
    answer = run("downloadZips", argument);
    EXPECT_EQ(answer.message, archiveSuccess);
    EXPECT_EQ(readFile(content() / "one/a.txt"), "a");
    // Three requests in all (two archives and new.png). The second run re-extracts a.txt from the
    // cached archive and asks for nothing.
    EXPECT_EQ(server.requests().size(), 3u);
}

// The list holds a fresh file with a query, a 404, a file only in the cache (copied without a
// fetch), a file in both places (left alone) and a URL with no file name. Only the first two reach
// the server, in that order.
TEST_F(DownloaderTest, DownloadNoitcesPlacesCopiesInTheBackgroundAndAlwaysAnswersSuccess) {
    server.put("n/f.png", "fresh");
    writeFile(library() / "cached.png", "from cache");
    writeFile(library() / "both.png", "cached");
    writeFile(attachments() / "both.png", "placed");
    const std::string list = server.url("/n/f.png?v=2") + "," + server.url("/status/404/missing.png") + "," +
                             server.url("/cached.png") + "," + server.url("/both.png") + "," + server.url("/n/");

    const Answer answer = run("downloadNoitces", list);
    EXPECT_EQ(answer.status, BridgeResult::StatusOk);
    EXPECT_EQ(answer.message, archiveSuccess);

    // The cached and placed name keeps the query text, "f.png?v=2".
    EXPECT_EQ(readFile(library() / "f.png?v=2"), "fresh");
    EXPECT_EQ(readFile(attachments() / "f.png?v=2"), "fresh");
    EXPECT_EQ(readFile(attachments() / "cached.png"), "from cache");
    EXPECT_TRUE(fs::exists(library() / "cached.png"));
    EXPECT_EQ(readFile(attachments() / "both.png"), "placed");
    EXPECT_FALSE(fs::exists(library() / "missing.png"));
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/n/f.png?v=2", "/status/404/missing.png"}));

    const std::string cachedLibrary = library().string();
    // These lines are expected in the log as written, including the status codes and the cache
    // paths.
    for (const std::string& line : std::vector<std::string>{
             "[iOS] downloadNoitces", "[iOS] fileNoticeImageArray:" + list, "response statusCode:200",
          "[iOS] file is create success:" + cachedLibrary + "/f.png?v=2", "response statusCode:404",
          "[iOS] file is create fail reason:404=>" + cachedLibrary + "/missing.png", "[iOS] downloadSucc"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

// An empty argument array, a number or a null as argument 0 is answered with an error whose text
// starts with the action's name and "argument 0", for each of the three actions.
TEST_F(DownloaderTest, ArgumentsOutsideTheFormatsAreAnsweredOrUsedAsFarAsTheyGo) {
    for (const std::string action : {"downloadFile", "downloadZips", "downloadNoitces"}) {
        for (const auto& args : {nlohmann::ordered_json::array(), nlohmann::ordered_json::array({42}),
                                 nlohmann::ordered_json::array({nullptr})}) {
            const Answer answer = run(action, args);
            EXPECT_EQ(answer.status, BridgeResult::StatusError) << action << " " << args.dump();
            EXPECT_TRUE(answer.message.get<std::string>().starts_with(action + ":%20argument%200")) << answer.message;
        }
    }

    server.put("a.zip", ZipBuilder::bytes({{"a.txt", "a"}}));
    server.put("b.zip", ZipBuilder::bytes({{"b.txt", "b"}}));
    server.put("x.png", "x");
    // No attachment part, or fewer attachments than archives: the archives go on alone.
    EXPECT_EQ(run("downloadFile", server.url("/a.zip")).message, fileSuccess);
    EXPECT_EQ(run("downloadZips", server.url("/a.zip")).message, archiveSuccess);
    EXPECT_EQ(run("downloadZips", server.url("/a.zip") + "," + server.url("/b.zip") + ";" + server.url("/x.png"))
                  .message,
              archiveSuccess);
    EXPECT_EQ(readFile(content() / "b.txt"), "b");
    EXPECT_EQ(readFile(attachments() / "x.png"), "x");
}
