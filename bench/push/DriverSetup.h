#pragma once

#include <filesystem>

// What both push drivers do before they log in: the log file, the bundle and the home folder.
// Arguments: <work folder> <broker port> <user name> <log file>.
struct DriverSetup {
    static constexpr int kArguments = 5;  // the program's name and the four above

    // False when the arguments are wrong or the bundle cannot be written.
    static bool prepare(int argc, char** argv);
    static void announceReady();
};
