#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The push SDK's facts about the device, the application and the SDK's configuration (the
// bundle's property lists), and its way into the user defaults. Fields are filled once, at
// creation; afterwards they are only read, from any thread.
class Application {
public:
    // An object the analytics hook can make by class name. A class answers the hook's
    // operation by returning true from respondsToSdkUsedCount.
    class AnalysisObject {
    public:
        virtual ~AnalysisObject() = default;
        virtual bool respondsToSdkUsedCount() const { return false; }
        virtual void sdkUsedCount(const std::string& /*sdkName*/,
                                  const std::optional<nlohmann::ordered_json>& /*sdkVersion*/) {}
    };
    using AnalysisFactory = std::function<std::shared_ptr<AnalysisObject>()>;

    static std::shared_ptr<Application> init();
    static std::shared_ptr<Application> initWithSDKName(const std::string& sdkName);

    // Fills the fields from the device, the bundle and the SDK configuration list.
    void getApplicationInfo();

    // The key's value in the "TavioSDK" list, or, only when the bundle has no such list, in the
    // list named after the SDK, split at ":". Throws when the value is not a text.
    std::optional<std::vector<std::string>> getCommonConfigValueByKey(const std::string& key) const;
    // The key's value in the "TavioSDK" list, unchanged.
    std::optional<nlohmann::ordered_json> getSDKConfigValueByKey(const std::string& key) const;
    // The pieces between successive ":" characters, empty pieces included.
    static std::optional<std::vector<std::string>> parseCommaList(const std::optional<std::string>& text);

    // 16 upper-case hexadecimal digits from the MD5 of "<deviceID>_<appName>".
    std::string getMD5ClientID() const;
    // Digits 8 to 23 of the upper-case MD5 of the text (up to its first zero byte).
    static std::string MD5upper(const std::string& text);

    std::optional<std::string> getUserInofByKey(const std::string& key) const;
    void setUserInfoValue(const nlohmann::ordered_json& value, const std::string& key) const;

    // The analytics hook: makes the class "TavioSDK_AnalysisCollect" when one is registered and
    // reports the SDK's use to it.
    void sdkUsedCount(const std::string& sdkName);
    void reportErrors(const std::exception& error) const;
    void reportErrorsString(const std::string& error) const;

    // Classes the analytics hook can find by name; none are registered in this system.
    static void registerAnalysisClass(const std::string& className, AnalysisFactory factory);

    const std::optional<std::string>& deviceID() const { return deviceID_; }
    const std::optional<std::string>& systemVersion() const { return systemVersion_; }
    const std::optional<std::string>& systemModel() const { return systemModel_; }
    const std::optional<nlohmann::ordered_json>& infoPlist() const { return infoPlist_; }
    const std::optional<std::string>& appName() const { return appName_; }
    const std::optional<std::string>& appVersion() const { return appVersion_; }
    const std::optional<std::string>& appID() const { return appID_; }
    const std::optional<std::string>& TavioAPPName() const { return TavioAPPName_; }
    const std::shared_ptr<void>& delegate() const { return delegate_; }
    const std::shared_ptr<AnalysisObject>& analysisSDK() const { return analysisSDK_; }

    void setDeviceID(std::optional<std::string> value) { deviceID_ = std::move(value); }
    void setSystemVersion(std::optional<std::string> value) { systemVersion_ = std::move(value); }
    void setSystemModel(std::optional<std::string> value) { systemModel_ = std::move(value); }
    void setInfoPlist(std::optional<nlohmann::ordered_json> value) { infoPlist_ = std::move(value); }
    void setAppName(std::optional<std::string> value) { appName_ = std::move(value); }
    void setAppVersion(std::optional<std::string> value) { appVersion_ = std::move(value); }
    void setAppID(std::optional<std::string> value) { appID_ = std::move(value); }
    void setTavioAPPName(std::optional<std::string> value) { TavioAPPName_ = std::move(value); }
    void setDelegate(std::shared_ptr<void> value) { delegate_ = std::move(value); }
    void setAnalysisSDK(std::shared_ptr<AnalysisObject> value) { analysisSDK_ = std::move(value); }

private:
    struct Token {};

public:
    explicit Application(Token) {}

private:
    static std::map<std::string, AnalysisFactory>& analysisClasses();

    std::string sdk_name;
    std::optional<std::string> deviceID_;
    std::optional<std::string> systemVersion_;
    std::optional<std::string> systemModel_;
    std::optional<nlohmann::ordered_json> infoPlist_;
    std::optional<std::string> appName_;
    std::optional<std::string> appVersion_;
    std::optional<std::string> appID_;
    std::optional<std::string> TavioAPPName_;
    std::shared_ptr<void> delegate_;
    std::shared_ptr<AnalysisObject> analysisSDK_;
};
