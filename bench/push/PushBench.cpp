// The push service (the real plug-in and service in a process of their own) against a raw Paho
// echo with the same MQTT settings, side by side on one private mosquitto: drain of a backlog,
// CPU per pushed message, memory after two large bursts, one hostile 20 MB payload, and
// receipts lost or duplicated. With the plug-in as host, a page reads the bridge's WebSocket as
// a browser does, and the messages it lost are counted too.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/push/BenchPage.h"
#include "bench/push/DriverProcess.h"
#include "bench/push/PushPeer.h"
#include "bench/support/BenchBroker.h"
#include "bench/support/SideBySide.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kUser = "bench";
constexpr const char* kUserTopic = "TAVIO/Bench/USERS/bench/inbox";
constexpr int kBacklogPerQos = 20000;
constexpr int kBurst = 100000;
constexpr std::size_t kHugePayload = 20 * 1024 * 1024;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// One program under measurement, started fresh for every round.
struct Side {
    Side(std::string name, std::function<std::unique_ptr<DriverProcess>()> start)
        : name(std::move(name)), start(std::move(start)) {}

    std::string name;
    std::function<std::unique_ptr<DriverProcess>()> start;
    bool servesPage = false;  // a page reads the plug-in host's WebSocket
    std::vector<double> cpuPerMessage;
    std::vector<double> hugeGrowthPerPayloadByte;
    std::vector<double> hugeReceiptDelays;  // ms
    std::vector<double> hugePageDelays;     // ms
    std::vector<double> rssBeforeBurst;     // bytes, with the page having had the burst 2 s before the after figure
    std::vector<double> rssAfterBurst;
    std::vector<double> logBytes;  // what the burst added to the log
    std::vector<double> pushedBytes;
    std::vector<double> pageConfirmationBytes;  // what the page sent to confirm what it handled
    std::vector<double> pageHandledBytes;
    std::size_t lost = 0;
    std::size_t duplicated = 0;
    std::size_t lostAtPage = 0;
};

// The page's URL from what a driver printed.
std::string pageUrl(const std::string& output) {
    const auto start = output.find("URL: ");
    if (start == std::string::npos) throw std::runtime_error("the driver printed no URL");
    const auto end = output.find('\n', start);
    return output.substr(start + 5, end == std::string::npos ? std::string::npos : end - start - 5);
}

class PushBench {
public:
    PushBench() : peer_(broker_.port()) {}

    // only: the figures to take ("drain", "rss", "huge"); empty for all.
    void run(const std::vector<std::string>& only) {
        const auto wanted = [&](const char* figure) {
            return only.empty() || std::find(only.begin(), only.end(), figure) != only.end();
        };
        const std::string folder = programFolder();
        const auto pushService = [this, folder](const char* program) {
            return [this, folder, program] {
                auto work = std::make_shared<tavio::test::TempDir>();
                workFolders_.push_back(work);
                logFile_ = *work / "console.log";
                return std::make_unique<DriverProcess>(std::vector<std::string>{
                    folder + "/" + program, work->path().string(), std::to_string(broker_.port()), kUser,
                    (*work / "console.log").string()});
            };
        };
        Side service{"push service", pushService("push_service_driver")};
        Side plugin{"push service with the plug-in as host", pushService("push_plugin_driver")};
        plugin.servesPage = true;
        Side raw{"raw Paho echo", [this, folder] {
                     return std::make_unique<DriverProcess>(std::vector<std::string>{
                         folder + "/push_raw_echo", std::to_string(broker_.port()), kUser, "0123456789ABCDEF"});
                 }};

        const char* roundsSetting = std::getenv("BENCH_ROUNDS");  // fewer for a quick look
        const SideBySide rounds(roundsSetting ? std::atoi(roundsSetting) : 5);
        if (wanted("drain")) {
            rounds.run({"drain of 20k QoS 1 + 20k QoS 2 queued while busy", "s", [&] { return drain(service); },
                        [&] { return drain(raw); }});
            printFigure("CPU per pushed message, every log line kept", "us", service.cpuPerMessage,
                        raw.cpuPerMessage, 1e6);
        }
        if (wanted("rss")) {
            rounds.run({"RSS after two bursts of 100k pushes", "MB", [&] { return rssAfterBursts(service); },
                        [&] { return rssAfterBursts(raw); }});
        }
        if (wanted("huge")) hugePayloadFigures(rounds, service, plugin, raw);
        for (const Side* side : {&service, &plugin, &raw}) {
            std::printf("%-60s lost %zu, duplicated %zu\n", ("receipts, QoS 1 and 2, " + side->name).c_str(),
                        side->lost, side->duplicated);
        }
        if (wanted("huge")) {
            std::printf("%-60s lost %zu\n", "messages the page lost, plug-in as host", plugin.lostAtPage);
        }
    }

private:
    void hugePayloadFigures(const SideBySide& rounds, Side& service, Side& plugin, Side& raw) {
        rounds.run({"20 MB '[' payload: delay of the next message's receipt", "ms",
                    [&] { return hugePayloadDelay(service); }, [&] { return hugePayloadDelay(raw); }});
        std::printf("%-60s %6.2fx  (push service: peak RSS growth %.2f x payload; raw echo %.2f x)\n",
                    "20 MB '[' payload: peak RSS growth", ratio(service.hugeGrowthPerPayloadByte,
                                                                 raw.hugeGrowthPerPayloadByte),
                    SideBySide::median(service.hugeGrowthPerPayloadByte),
                    SideBySide::median(raw.hugeGrowthPerPayloadByte));
        rounds.run({"20 MB '[' payload, plug-in as host: delay of the next receipt", "ms",
                    [&] { return hugePayloadDelay(plugin); }, [&] { return hugePayloadDelay(raw); }});
        printFigure("20 MB '[' payload, plug-in as host: next message at the page", "ms", plugin.hugePageDelays,
                    raw.hugeReceiptDelays, 1);
        std::printf("%-60s %6.2fx  (plug-in host: peak RSS growth %.2f x payload)\n",
                    "20 MB '[' payload, plug-in as host: peak RSS growth",
                    ratio(plugin.hugeGrowthPerPayloadByte, raw.hugeGrowthPerPayloadByte),
                    SideBySide::median(plugin.hugeGrowthPerPayloadByte));
        printFigure("20 MB '[' payload, plug-in as host: RSS 2 s after vs before", "MB", plugin.rssAfterBurst,
                    plugin.rssBeforeBurst, 1e-6);
        // A small ratio: printed in full rather than to two decimals.
        std::printf("%-60s %.6fx  (%.4g vs %.4g bytes, median of %zu)\n",
                    "20 MB '[' payload, plug-in as host: log bytes per pushed byte",
                    ratio(plugin.logBytes, plugin.pushedBytes), SideBySide::median(plugin.logBytes),
                    SideBySide::median(plugin.pushedBytes), plugin.logBytes.size());
        std::printf("%-60s %.6fx  (%.4g vs %.4g bytes, median of %zu)\n",
                    "20 MB '[' payload, plug-in as host: page's confirmation bytes per byte sent",
                    ratio(plugin.pageConfirmationBytes, plugin.pageHandledBytes),
                    SideBySide::median(plugin.pageConfirmationBytes), SideBySide::median(plugin.pageHandledBytes),
                    plugin.pageConfirmationBytes.size());
    }

    static double ratio(const std::vector<double>& subject, const std::vector<double>& reference) {
        const double referenceMedian = SideBySide::median(reference);
        return referenceMedian > 0 ? SideBySide::median(subject) / referenceMedian : 0;
    }

    // A figure taken in the same alternating rounds as the one before it.
    static void printFigure(const std::string& name, const std::string& unit, const std::vector<double>& subject,
                            const std::vector<double>& reference, double scale) {
        std::printf("%-60s %6.2fx  (%.4g vs %.4g %s, median of %zu)\n", name.c_str(), ratio(subject, reference),
                    SideBySide::median(subject) * scale, SideBySide::median(reference) * scale, unit.c_str(),
                    subject.size());
        std::fflush(stdout);
    }

    std::string nextPush() {
        const std::string id = std::to_string(++lastId_);
        lastIdText_ = id;
        std::string push = R"({"messageId":)" + id + R"(,"content":"push )" + id + R"("})";
        nextPushSize_ = push.size();
        return push;
    }

    static std::uintmax_t fileSize(const std::filesystem::path& file) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        return error ? 0 : size;
    }

    void countLosses(Side& side, std::size_t expected) {
        std::this_thread::sleep_for(200ms);  // a duplicate would come right behind
        const std::size_t distinct = peer_.distinct();
        side.lost += expected > distinct ? expected - distinct : 0;
        side.duplicated += peer_.duplicated();
    }

    double drain(Side& side) {
        const auto driver = side.start();
        peer_.forgetReceipts();
        driver->pause();
        for (int qos = 1; qos <= 2; ++qos) {
            for (int i = 0; i < kBacklogPerQos; ++i) peer_.publish(kUserTopic, nextPush(), qos);
        }
        peer_.waitPublished();
        const double cpuBefore = driver->cpuSeconds();
        const auto start = Clock::now();
        driver->resume();
        peer_.waitDistinctReceipts(2 * kBacklogPerQos, 120s);
        const double elapsed = seconds(Clock::now() - start);
        side.cpuPerMessage.push_back((driver->cpuSeconds() - cpuBefore) / (2 * kBacklogPerQos));
        countLosses(side, 2 * kBacklogPerQos);
        return elapsed;
    }

    double rssAfterBursts(Side& side) {
        const auto driver = side.start();
        peer_.forgetReceipts();
        for (int burst = 1; burst <= 2; ++burst) {
            for (int i = 0; i < kBurst; ++i) peer_.publish(kUserTopic, nextPush(), 1);
            peer_.waitPublished();
            peer_.waitDistinctReceipts(static_cast<std::size_t>(burst) * kBurst, 120s);
        }
        countLosses(side, 2 * kBurst);
        return driver->residentBytes() / 1e6;
    }

    // The huge payload goes in through mosquitto_pub, whose QoS 1 publish ends once the broker
    // holds all of it; the clock starts then. Published through the benchmark's own Paho client,
    // the 20 MB would take seconds to leave this process (the library writes large packets
    // slowly), and the figure would measure that, for both sides alike.
    void publishHugePayload() {
        if (!hugePayloadFile_) {
            hugePayloadFile_ = std::make_unique<tavio::test::TempDir>();
            std::ofstream(*hugePayloadFile_ / "payload", std::ios::binary) << std::string(kHugePayload, '[');
        }
        tavio::test::Subprocess publisher({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_.port()),
                                           "-V", "mqttv311", "-i", "bench-huge-payload", "-q", "1", "-t",
                                           kUserTopic, "-f", (*hugePayloadFile_ / "payload").string()},
                                          {});
        if (publisher.wait() != 0) throw std::runtime_error("mosquitto_pub could not publish the huge payload");
    }

    double hugePayloadDelay(Side& side) {
        const auto driver = side.start();
        const auto page = side.servesPage ? std::make_unique<BenchPage>(pageUrl(driver->output()), kUser, kHugePayload)
                                          : nullptr;
        peer_.forgetReceipts();
        std::this_thread::sleep_for(200ms);
        const double before = driver->residentBytes();
        const double logBefore = static_cast<double>(fileSize(logFile_));
        driver->resetPeak();
        publishHugePayload();
        const auto brokerHasIt = Clock::now();
        peer_.publish(kUserTopic, nextPush(), 1);
        const auto receipt = peer_.waitReceipt(lastIdText_, 120s);
        const double delay = receipt ? seconds(*receipt - brokerHasIt) * 1000 : 120000;
        side.hugeReceiptDelays.push_back(delay);
        if (page) {
            const auto atPage = page->waitPushed(lastIdText_, 120s);
            side.hugePageDelays.push_back(atPage ? seconds(*atPage - brokerHasIt) * 1000 : 120000);
            side.lostAtPage += (atPage ? 0 : 1) + (page->hugePayloadsHeard() == 1 ? 0 : 1);
            std::this_thread::sleep_for(2s);
            side.rssBeforeBurst.push_back(before);
            side.rssAfterBurst.push_back(driver->residentBytes());
            side.logBytes.push_back(static_cast<double>(fileSize(logFile_)) - logBefore);
            side.pushedBytes.push_back(static_cast<double>(kHugePayload + nextPushSize_));
            side.pageConfirmationBytes.push_back(static_cast<double>(page->confirmationBytes()));
            side.pageHandledBytes.push_back(static_cast<double>(page->handledBytes()));
        }
        peer_.waitPublished();
        std::this_thread::sleep_for(200ms);
        side.hugeGrowthPerPayloadByte.push_back((driver->peakResidentBytes() - before) / kHugePayload);
        return delay;
    }

    tavio::test::MosquittoBroker broker_ = tavio::bench::makeBenchBroker();
    PushPeer peer_;
    long lastId_ = 0;
    std::string lastIdText_;
    std::vector<std::shared_ptr<tavio::test::TempDir>> workFolders_;
    std::unique_ptr<tavio::test::TempDir> hugePayloadFile_;
    std::filesystem::path logFile_;  // of the driver started last
    std::size_t nextPushSize_ = 0;
};

}  // namespace

// Arguments, optional: the figures to take ("drain", "rss", "huge"); all by default.
int main(int argc, char** argv) {
    // The work folders, the service's console log among them, live in memory where possible: the
    // log keeps every line, but a busy shared disk must not decide the figures.
    if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    try {
        PushBench().run(std::vector<std::string>(argv + 1, argv + argc));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_push: %s\n", error.what());
        return 1;
    }
}
