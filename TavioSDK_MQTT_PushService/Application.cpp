/*
 * Fills an Application from the device, the main bundle's Info dictionary and the "TavioSDK"
 * property list, and reads further entries from that list when asked. init makes the object and
 * fills it at once. initWithSDKName then records the SDK's name, which getCommonConfigValueByKey
 * uses as a fallback list name, and runs the analytics hook. The hook looks up a factory in a
 * process-wide registry guarded by one mutex, so registration and lookup may happen on different
 * threads. User settings go straight through to the standard user defaults.
 */
#include "TavioSDK_MQTT_PushService/Application.h"

#include <mutex>
#include <stdexcept>

#include "TavioSDK_MQTT_PushService/PushText.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Md5.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"

using platform::foundation::Bundle;
using platform::foundation::consoleLog;
using platform::foundation::PropertyList;
using platform::foundation::UserDefaults;
using Json = nlohmann::ordered_json;

namespace {

// Resource name of the SDK's configuration list, looked up with the extension "plist".
constexpr const char* kConfigListName = "TavioSDK";
constexpr const char* kAnalysisClassName = "TavioSDK_AnalysisCollect";

// Guards the map that analysisClasses() returns, for both registration and lookup.
std::mutex analysisClassesMutex;

// The entry for key in the dictionary list at path; none when either is missing.
std::optional<Json> configEntry(const std::filesystem::path& path, const std::string& key) {
    // A missing or unreadable file, a root that is not a dictionary, or an absent key each give
    // none; a found value may be of any JSON type.
    const auto list = PropertyList::readFile(path);
    if (!list || !list->is_object()) return std::nullopt;
    const auto found = list->find(key);
    if (found == list->end()) return std::nullopt;
    return *found;
}

// None when the key is absent or its value is not a JSON string, so a number under CFBundleVersion
// reads as none.
std::optional<std::string> textEntry(const Json& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::shared_ptr<Application> Application::init() {
    // The fields are filled before the object is returned, so callers never see it unfilled.
    auto application = std::make_shared<Application>(Token{});
    application->getApplicationInfo();
    return application;
}

std::shared_ptr<Application> Application::initWithSDKName(const std::string& sdkName) {
    auto application = init();
    application->sdk_name = sdkName;
    // Runs after sdk_name is set, so the hook receives the same name.
    application->sdkUsedCount(sdkName);
    return application;
}

void Application::getApplicationInfo() {
    try {
        const auto& device = platform::uikit::Device::currentDevice();
        // An exception from any step here ends the filling at that step: it is logged and the
        // later fields stay empty.
        deviceID_ = device.identifierForVendor();
        systemVersion_ = device.systemVersion();
        systemModel_ = device.model();
        infoPlist_ = Bundle::mainBundle().infoDictionary();
        appName_ = textEntry(*infoPlist_, "CFBundleIdentifier");
        appVersion_ = textEntry(*infoPlist_, "CFBundleVersion");
        const auto name = getSDKConfigValueByKey("TavioAPPName");
        // Only a text value is kept; any other JSON type leaves TavioAPPName empty.
        TavioAPPName_ = name && name->is_string() ? std::optional(name->get<std::string>()) : std::nullopt;
    } catch (const std::exception& error) {
        consoleLog(error.what());
    }
}

std::optional<std::vector<std::string>> Application::getCommonConfigValueByKey(const std::string& key) const {
    auto list = Bundle::mainBundle().pathForResource(kConfigListName, "plist");
    // The SDK-named list is tried only when no "TavioSDK" list exists, not when that list lacks
    // the key; with sdk_name empty, as after plain init, there is no fallback.
    if (!list && !sdk_name.empty()) list = Bundle::mainBundle().pathForResource(sdk_name, "plist");
    if (!list) return std::nullopt;
    const auto entry = configEntry(*list, key);
    if (!entry) return std::nullopt;
    // An entry that exists but is not text throws instead of giving none.
    if (!entry->is_string()) throw std::invalid_argument("configuration entry " + key + " is not a text");
    return parseCommaList(entry->get<std::string>());
}

std::optional<Json> Application::getSDKConfigValueByKey(const std::string& key) const {
    const auto list = Bundle::mainBundle().pathForResource(kConfigListName, "plist");
    if (!list) return std::nullopt;
    return configEntry(*list, key);
}

std::optional<std::vector<std::string>> Application::parseCommaList(const std::optional<std::string>& text) {
    // For example "a::b" gives the three pieces "a", "" and "b".
    return push_text::splitAt(text, ':');
}

std::string Application::getMD5ClientID() const {
    // A missing device ID or app name counts as empty, so with both missing the text hashed is
    // just "_".
    return MD5upper(deviceID_.value_or("") + "_" + appName_.value_or(""));
}

std::string Application::MD5upper(const std::string& text) {
    // The c_str view stops at an embedded zero byte, so "ab\0cd" hashes as "ab".
    const std::string_view bytes(text.c_str());  // up to the first zero byte
    // The upper-case hex of an MD5 is 32 digits; substr(8, 16) keeps the middle 16, indexes 8
    // through 23.
    return platform::foundation::Md5::upperHex(bytes).substr(8, 16);
}

std::optional<std::string> Application::getUserInofByKey(const std::string& key) const {
    return UserDefaults::standard().stringForKey(key);
}

void Application::setUserInfoValue(const Json& value, const std::string& key) const {
    UserDefaults::standard().setObject(key, value);
}

std::map<std::string, Application::AnalysisFactory>& Application::analysisClasses() {
    // A function-local static, built on first use, so a registration made during other static
    // setup still finds the map.
    static std::map<std::string, AnalysisFactory> classes;
    return classes;
}

void Application::registerAnalysisClass(const std::string& className, AnalysisFactory factory) {
    const std::lock_guard lock(analysisClassesMutex);
    // A second registration under the same name replaces the first.
    analysisClasses()[className] = std::move(factory);
}

void Application::sdkUsedCount(const std::string& sdkName) {
    // The factory is copied out under the lock and called after the lock is released, so a factory
    // may itself register classes without deadlocking.
    AnalysisFactory factory;
    {
        const std::lock_guard lock(analysisClassesMutex);
        const auto found = analysisClasses().find(kAnalysisClassName);
        if (found != analysisClasses().end()) factory = found->second;
    }
    // With no registered factory analysisSDK_ becomes null, replacing any earlier object.
    analysisSDK_ = factory ? factory() : nullptr;
    // The base AnalysisObject answers false, so only overriding classes get the call; the
    // "SDK_Version" entry is passed unchanged, and may be none.
    if (analysisSDK_ && analysisSDK_->respondsToSdkUsedCount()) {
        analysisSDK_->sdkUsedCount(sdkName, getSDKConfigValueByKey("SDK_Version"));
    }
}

// Both report methods only write a console line tagged sdkAnalytics.
void Application::reportErrors(const std::exception& error) const { reportErrorsString(error.what()); }

void Application::reportErrorsString(const std::string& error) const {
    consoleLog("TAG: sdkAnalytics, error:" + error + ",");
}
