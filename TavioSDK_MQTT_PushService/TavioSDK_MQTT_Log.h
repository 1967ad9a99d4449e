#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TavioSDK_MQTT_PushService/LogMessage.h"
#include "TavioSDK_MQTT_PushService/Subscription.h"
#include "platform/foundation/AtomicProperty.h"

// The push service's in-memory log of notable actions. The list fields are read and replaced
// whole; a list itself is not synchronised, so one thread at a time appends to it.
class TavioSDK_MQTT_Log {
public:
    using LogMessageList = std::vector<std::shared_ptr<LogMessage>>;
    using SubscriptionList = std::vector<std::shared_ptr<Subscription>>;

    TavioSDK_MQTT_Log();

    // Appends a record stamped with the local time ("yyyy-MM-dd hh:mm:ss").
    void addLogMessage(const std::optional<std::string>& data, const std::optional<std::string>& type);
    // Starts a new empty list; whoever holds the old one keeps its records.
    void clearLog();

    std::shared_ptr<LogMessageList> logMessages() const { return logMessages_.get(); }
    void setLogMessages(std::shared_ptr<LogMessageList> value) { logMessages_.set(std::move(value)); }

    std::shared_ptr<SubscriptionList> subscriptionData() const { return subscriptionData_.get(); }
    void setSubscriptionData(std::shared_ptr<SubscriptionList> value) { subscriptionData_.set(std::move(value)); }

private:
    platform::foundation::AtomicProperty<std::shared_ptr<LogMessageList>> logMessages_;
    platform::foundation::AtomicProperty<std::shared_ptr<SubscriptionList>> subscriptionData_;
};
