#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace platform::uikit {

// The device: identifiers and the host system's facts.
class Device {
public:
    static Device& currentDevice();

    // The identifier for the vendor: an upper-case UUID text (36 characters), made once per
    // application home folder and kept across runs.
    std::string identifierForVendor() const;

    std::string systemName() const;     // the host kernel's name, "Linux"
    std::string systemVersion() const;  // the host kernel's release
    std::string model() const;          // the host's machine type

    // Whether the device supports multitasking; none for a device that does not answer the
    // question (the older devices that setMultitaskingAnswer stands in for).
    std::optional<bool> multitaskingAnswer() const;
    void setMultitaskingAnswer(std::optional<bool> answer);

private:
    Device() = default;

    mutable std::mutex mutex_;
    std::optional<bool> multitasking_ = true;
};

}  // namespace platform::uikit
