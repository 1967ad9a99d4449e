// Downloads and archives against curl -o and unzip, on files served from loopback. Each side
// runs as a child process so that its peak memory (wait4) and wall time are its own. Both sides
// make the download durable the same way: ours syncs the file before renaming it into place
// and its folder after; the reference follows curl -o with sync of the file and its folder.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchContent.h"
#include "ChildProcess.h"
#include "LoopbackFileServer.h"
#include "bench/support/SideBySide.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t attachmentBytes = 200ULL * 1024 * 1024;
constexpr int archiveFiles = 2000;
constexpr std::uint64_t archiveBytes = 205ULL * 1000 * 1000;

const std::string subject = DOWNLOADS_SUBJECT;

// A folder of its own under the system's temporary folder, removed at the end.
class WorkFolder {
public:
    WorkFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-downloads-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a work folder");
        path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

void emptyFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// A home folder whose content folder is Library/Application Support/www.
fs::path freshHome(const fs::path& home) {
    emptyFolder(home);
    fs::create_directories(home / "Library/Application Support/www");
    return home;
}

// Time and peak memory of both sides from the same runs, so that each figure pairs them.
struct Sides {
    std::vector<ChildRun> subject;
    std::vector<ChildRun> reference;
};

// Measures seconds side by side, keeping every run so that memory can be read off the same runs.
double measureTime(const SideBySide& bench, const std::string& name, Sides& sides,
                   const std::function<ChildRun()>& subjectRun, const std::function<ChildRun()>& referenceRun) {
    return bench.run({name + ": time", "s",
                      [&] {
                          sides.subject.push_back(subjectRun());
                          return sides.subject.back().seconds;
                      },
                      [&] {
                          sides.reference.push_back(referenceRun());
                          return sides.reference.back().seconds;
                      }});
}

std::vector<double> peaks(const std::vector<ChildRun>& runs) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.peakMegabytes);
    return values;
}

// Peak memory of the runs already made, as a ratio and as a difference of medians.
void reportMemory(const std::string& name, const Sides& sides, const std::string& goal) {
    const double ours = SideBySide::median(peaks(sides.subject));
    const double theirs = SideBySide::median(peaks(sides.reference));
    std::printf("%-60s %6.2fx  (%.1f vs %.1f MB, %+.1f MB, median of %zu; goal %s)\n", (name + ": peak RSS").c_str(),
                ours / theirs, ours, theirs, ours - theirs, sides.subject.size(), goal.c_str());
    std::fflush(stdout);
}

ChildRun sequence(const ChildRun& first, const ChildRun& second) {
    return {first.seconds + second.seconds, std::max(first.peakMegabytes, second.peakMegabytes)};
}

// curl -o, then the file and its folder flushed to the disk (coreutils sync fsyncs each).
ChildRun curlDurably(const std::string& url, const fs::path& file) {
    const ChildRun download = runChild({"/usr/bin/curl", "-s", "-f", "-o", file.string(), url});
    return sequence(download, runChild({"/usr/bin/sync", file.string(), file.parent_path().string()}));
}

}  // namespace

int main() try {
    const WorkFolder work;
    const fs::path served = work / "served";
    fs::create_directories(served);
    std::printf("preparing a %llu MiB attachment and a %d-file archive...\n",
                static_cast<unsigned long long>(attachmentBytes >> 20), archiveFiles);
    std::fflush(stdout);
    BenchContent::writeAttachment(served / "attachment.bin", attachmentBytes);
    BenchContent::writeArchive(served / "content.zip", archiveFiles, archiveBytes);
    BenchContent::writeAttachmentsFolderArchive(work / "folders.zip");
    std::printf("archive: %.1f MB; a child that does nothing peaks at %.1f MB here\n",
                static_cast<double>(fs::file_size(served / "content.zip")) / 1e6,
                runChild({"/bin/true"}).peakMegabytes);

    const LoopbackFileServer server(served);
    const SideBySide bench(5);
    const fs::path home = work / "home";
    const fs::path theirs = work / "theirs";

    // The attachment step of downloadFile: its archive is cached, so only the attachment travels.
    Sides attachment;
    const double attachmentTime = measureTime(
        bench, "downloadFile of a 200 MiB attachment vs curl -o + sync", attachment,
        [&] {
            freshHome(home);
            fs::copy_file(work / "folders.zip", home / "Library/folders.zip");
            const ChildRun run = runChild({subject, "downloadFile", home.string(),
                                           "http://cached.invalid/folders.zip;" + server.url("attachment.bin")});
            const auto placed = home / "Library/Application Support/www/default/images/data/attachments/attachment.bin";
            if (fs::file_size(placed) != attachmentBytes) throw std::runtime_error("the attachment was not placed");
            return run;
        },
        [&] {
            emptyFolder(theirs);
            return curlDurably(server.url("attachment.bin"), theirs / "attachment.bin");
        });
    reportMemory("downloadFile of a 200 MiB attachment vs curl -o + sync", attachment, "<= curl's + 16 MB");

    Sides zips;
    const double zipsTime = measureTime(
        bench, "downloadZips of a 2000-file archive vs curl -o + sync + unzip", zips,
        [&] {
            freshHome(home);
            return runChild({subject, "downloadZips", home.string(), server.url("content.zip")});
        },
        [&] {
            emptyFolder(theirs);
            const ChildRun download = curlDurably(server.url("content.zip"), theirs / "content.zip");
            return sequence(download, runChild({"/usr/bin/unzip", "-q", "-o", (theirs / "content.zip").string(), "-d",
                                                (theirs / "www").string()}));
        });
    reportMemory("downloadZips of a 2000-file archive vs curl -o + sync + unzip", zips, "<= 2x theirs");

    const fs::path cachedArchive = served / "content.zip";
    const double extractionTime = bench.run({"extraction of the 2000-file archive vs unzip: time", "s",
                                             [&] {
                                                 emptyFolder(home);
                                                 return runChild({subject, "extract", cachedArchive.string(),
                                                                  (home / "www").string()})
                                                     .seconds;
                                             },
                                             [&] {
                                                 emptyFolder(theirs);
                                                 return runChild({"/usr/bin/unzip", "-q", "-o", cachedArchive.string(),
                                                                  "-d", (theirs / "www").string()})
                                                     .seconds;
                                             }});
    std::printf("goals: attachment time <= 1.2x (%s), downloadZips time <= 1.2x (%s), extraction <= 1.0x (%s)\n",
                attachmentTime <= 1.2 ? "met" : "NOT met", zipsTime <= 1.2 ? "met" : "NOT met",
                extractionTime <= 1.0 ? "met" : "NOT met");
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench_downloads: %s\n", error.what());
    return 1;
}
