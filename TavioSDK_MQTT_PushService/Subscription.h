#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/foundation/AtomicProperty.h"

// A topic filter with its QoS level. Each field is read and replaced whole.
class Subscription {
public:
    std::string topicFilter() const { return topicFilter_.get(); }
    void setTopicFilter(std::string value) { topicFilter_.set(std::move(value)); }

    std::int32_t qos() const { return qos_.load(); }
    void setQos(std::int32_t value) { qos_.store(value); }

private:
    platform::foundation::AtomicProperty<std::string> topicFilter_;
    std::atomic<std::int32_t> qos_{0};
};
