/*
 * A log record of three fields, each in its own AtomicProperty, so one thread can replace a field
 * while another reads it. Getters return copies. The fields are independent, so a reader may see
 * the timestamp of one update beside the data of another.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/AtomicProperty.h"

// One record of the push service's in-memory log. Each field is read and replaced whole.
class LogMessage {
public:
    std::string timestamp() const { return timestamp_.get(); }
    void setTimestamp(std::string value) { timestamp_.set(std::move(value)); }

    std::optional<std::string> data() const { return data_.get(); }
    void setData(std::optional<std::string> value) { data_.set(std::move(value)); }

    std::optional<std::string> type() const { return type_.get(); }
    void setType(std::optional<std::string> value) { type_.set(std::move(value)); }

private:
    platform::foundation::AtomicProperty<std::string> timestamp_;
    platform::foundation::AtomicProperty<std::optional<std::string>> data_;
    platform::foundation::AtomicProperty<std::optional<std::string>> type_;
};
