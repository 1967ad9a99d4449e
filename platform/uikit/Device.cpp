/*
 * Answers questions about the device. The kernel facts come fresh from uname on each call. The
 * vendor identifier comes from Sandbox::valueMadeOnce under the key "identifierForVendor", with an
 * upper-cased random UUID as the maker. The multitasking answer is an optional, guarded by a
 * mutex, that callers may replace.
 */
#include "platform/uikit/Device.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/foundation/Sandbox.h"

namespace platform::uikit {

namespace {

utsname hostSystem() {
    // Zero-initialized, so every field reads as an empty string if uname leaves the struct
    // untouched.
    utsname name{};
    ::uname(&name);
    return name;
}

std::string newUpperCaseUuid() {
    std::string text = boost::uuids::to_string(boost::uuids::random_generator()());
    // The lambda takes unsigned char so toupper never sees a negative value; only the hex letters
    // change, e.g. "9f1c" becomes "9F1C".
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

Device& Device::currentDevice() {
    // A function-local static, built on the first call only, with initialization that C++ makes
    // thread-safe.
    static Device device;
    return device;
}

std::string Device::identifierForVendor() const {
    return foundation::Sandbox::valueMadeOnce("identifierForVendor", newUpperCaseUuid);
}

std::string Device::systemName() const { return hostSystem().sysname; }

std::string Device::systemVersion() const { return hostSystem().release; }

std::string Device::model() const { return hostSystem().machine; }

std::optional<bool> Device::multitaskingAnswer() const {
    std::lock_guard lock(mutex_);
    return multitasking_;
}

void Device::setMultitaskingAnswer(std::optional<bool> answer) {
    std::lock_guard lock(mutex_);
    multitasking_ = answer;
}

}  // namespace platform::uikit
