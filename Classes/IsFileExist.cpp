/*
 * Serves the page's marker actions. Each action goes through markerFileFor, which reads the name
 * with markerName, builds the content folder from ContentFolder and checks the marker path with
 * markerFile. The result is either a Refusal, sent back as an error by refuse, or a path that is
 * then tested and created or removed, with answer sending "1" or "0". No state is kept between
 * calls.
 */
#include "Classes/IsFileExist.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "Classes/ContentFolder.h"
#include "Classes/PageArguments.h"
#include "platform/bridge/BridgeResult.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;
using platform::bridge::BridgeCommand;
using platform::bridge::BridgeResult;
using platform::foundation::consoleLog;

namespace {

// %f always prints six decimals, so 13.5 logs as "version:13.500000".
std::string versionLine(float version) {
    char line[64];
    std::snprintf(line, sizeof line, "version:%f", static_cast<double>(version));
    return line;
}

// "/a/b/" iterates as "/", "a", "b", "": drop the empty tail so it compares as "/a/b".
fs::path withoutTrailingSeparator(fs::path path) {
    while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

// Compares whole components, not characters: folder /a/b holds /a/b/c.plist but not /a/bc.plist.
// The folder itself is not below itself, because candidate must have at least one more component.
bool liesBelow(const fs::path& folder, const fs::path& candidate) {
    const auto [folderEnd, candidateRest] =
        std::mismatch(folder.begin(), folder.end(), candidate.begin(), candidate.end());
    return folderEnd == folder.end() && candidateRest != candidate.end();
}

}  // namespace

// The quoted names are what the page calls; each maps to the method beside it.
void IsFileExist::registerClass(platform::bridge::BridgePluginRegistry& registry) {
    registry.registerClass<IsFileExist>("IsFileExist", {
        {"fileExist", &IsFileExist::fileExist},
        {"deleteFile", &IsFileExist::deleteFile},
    });
}

void IsFileExist::fileExist(const BridgeCommand& command) {
    // Only fileExist logs the system version; deleteFile resolves the same path silently.
    const MarkerFile file = markerFileFor("fileExist", command, VersionLog::Logged);
    if (const auto* refusal = std::get_if<Refusal>(&file)) return refuse(command, *refusal);
    const fs::path& path = std::get<fs::path>(file);
    consoleLog("strPath:" + path.string());

    std::error_code error;
    // An error while testing counts as absent, so the marker is written and "0" is answered.
    const bool existed = fs::exists(path, error);
    // A marker that cannot be written still answers "0": only its existence carries meaning.
    if (!existed) platform::foundation::PropertyList::writeFileAtomically(path, nlohmann::ordered_json::object());
    // The two actions answer under different keys: "fileExist" here, "deleteFiles" for deletion.
    answer(command, "fileExist", existed);
}

void IsFileExist::deleteFile(const BridgeCommand& command) {
    const MarkerFile file = markerFileFor("deleteFile", command, VersionLog::Silent);
    if (const auto* refusal = std::get_if<Refusal>(&file)) return refuse(command, *refusal);
    const fs::path& path = std::get<fs::path>(file);

    std::error_code error;
    const bool existed = fs::exists(path, error);
    // remove_all also removes a folder that carries the marker's name, together with its contents.
    if (existed) fs::remove_all(path, error);  // a failed removal still answers "1"
    answer(command, "deleteFiles", existed);
}

std::variant<std::string, IsFileExist::Refusal> IsFileExist::markerName(std::string_view action,
                                                                        const nlohmann::ordered_json& args) {
    const std::string prefix(action);
    // Any argument shape other than an array whose first element is an object is refused before
    // any key is looked up.
    if (!args.is_array() || args.empty() || !args[0].is_object()) {
        return Refusal{prefix + " needs a dictionary with \"isExistUsername\" as its first argument"};
    }
    const auto name = args[0].find("isExistUsername");
    if (name == args[0].end() || !name->is_string()) {
        return Refusal{prefix + " needs the marker name as text under \"isExistUsername\""};
    }
    return name->get<std::string>();
}

IsFileExist::MarkerFile IsFileExist::markerFile(const std::string& contentFolder, const std::string& name) {
    // Without this check, an empty folder would make the marker "/name.plist" at the file system
    // root.
    if (contentFolder.empty()) return Refusal{"there is no content folder to keep markers in"};
    if (const auto problem = PageArguments::fileSystemNameProblem(name)) {
        return Refusal{"a marker name must not hold " + *problem};
    }
    if (fs::path(name).has_root_path()) return Refusal{"a marker name must not be an absolute path: " + name};

    // Plain concatenation rather than operator/, so a name such as "a/b" lands in sub-folder a as
    // a/b.plist.
    fs::path marker(contentFolder + "/" + name + ".plist");
    std::error_code error;
    // weakly_canonical resolves links in the part that exists, so a link inside the content folder
    // that points elsewhere resolves outside it and is refused. Both sides have their trailing
    // separator stripped so that they compare component by component.
    const fs::path folder = withoutTrailingSeparator(fs::weakly_canonical(contentFolder, error));
    if (error) return Refusal{"the content folder cannot be resolved: " + error.message()};
    const fs::path resolved = withoutTrailingSeparator(fs::weakly_canonical(marker, error));
    if (error || !liesBelow(folder, resolved)) {
        return Refusal{"a marker name must stay inside the content folder: " + name};
    }
    // The unresolved path is handed back; only its resolved form was checked against the folder.
    return marker;
}

IsFileExist::MarkerFile IsFileExist::markerFileFor(std::string_view action, const BridgeCommand& command,
                                                   VersionLog versionLog) const {
    auto name = markerName(action, command.args());
    if (auto* refusal = std::get_if<Refusal>(&name)) return std::move(*refusal);

    // A missing Library folder is only logged. ContentFolder::path then decides, and an empty
    // result is refused by markerFile.
    const std::string library = ContentFolder::libraryFolder();
    if (library.empty()) consoleLog("Library not found");
    const float version = ContentFolder::systemVersion();
    if (versionLog == VersionLog::Logged) consoleLog(versionLine(version));
    return markerFile(ContentFolder::path(library, version), std::get<std::string>(name));
}

void IsFileExist::answer(const BridgeCommand& command, std::string_view key, bool existed) {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message[std::string(key)] = existed ? "1" : "0";
    host().sendResult(BridgeResult(BridgeResult::StatusOk, std::move(message)), command.callbackId());
}

void IsFileExist::refuse(const BridgeCommand& command, const Refusal& refusal) {
    consoleLog(refusal.message);
    // A refusal is both logged to the console and returned to the page as an error result carrying
    // the same text.
    host().sendResult(BridgeResult(BridgeResult::StatusError, refusal.message), command.callbackId());
}
