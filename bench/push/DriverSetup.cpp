/*
 * Prepares a driver process before it logs in: checks the four arguments, sends stderr to the log
 * file, writes an app bundle whose push server URL points at the local broker, and sets that
 * bundle and a home folder under the work folder.
 */
#include "bench/push/DriverSetup.h"

#include <cstdio>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/LargeBlocks.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"

namespace {

bool writeBundle(const std::filesystem::path& bundle, int port) {
    using platform::foundation::PropertyList;
    std::filesystem::create_directories(bundle);
    return PropertyList::writeFileAtomically(bundle / "Info.plist",
                                              {{"CFBundleIdentifier", "com.example.pushbench"},
                                               {"CFBundleVersion", "1"}}) &&
           PropertyList::writeFileAtomically(bundle / "TavioSDK.plist",
                                              {{"TavioSDK_Push_PlugIn_ServerURL", "127.0.0.1:" + std::to_string(port)},
                                               {"TavioAPPName", "Bench"},
                                               {"SDK_Version", "1.0"}});
}

}  // namespace

bool DriverSetup::prepare(int argc, char** argv) {
    platform::foundation::LargeBlocks::returnToSystemWhenFreed();  // as the application does
    if (argc != kArguments) {
        std::fprintf(stderr, "usage: %s <work folder> <broker port> <user name> <log file>\n", argv[0]);
        return false;
    }
    const std::filesystem::path folder = argv[1];
    if (!std::freopen(argv[4], "a", stderr)) return false;  // every log line is kept, in this file
    if (!writeBundle(folder / "Bench.app", std::stoi(argv[2]))) return false;
    // Set only once both files have been written.
    platform::foundation::Bundle::setMainBundlePath(folder / "Bench.app");
    platform::foundation::Sandbox::setHome(folder / "home");
    return true;
}

void DriverSetup::announceReady() {
    std::printf("ready\n");
    // Stdout is a pipe to the benchmark, so it is block-buffered; without the flush the parent
    // would keep waiting for "ready".
    std::fflush(stdout);
}
