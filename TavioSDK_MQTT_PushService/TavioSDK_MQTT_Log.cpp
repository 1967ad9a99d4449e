/*
 * Each record gets its data, type and a timestamp taken when it is added, and goes onto the list
 * held at that moment. Clearing swaps in a fresh list rather than emptying the old one.
 */
#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_Log.h"

#include <chrono>

#include "platform/foundation/DateFormatter.h"

TavioSDK_MQTT_Log::TavioSDK_MQTT_Log()
    : logMessages_(std::make_shared<LogMessageList>()), subscriptionData_(std::make_shared<SubscriptionList>()) {}

void TavioSDK_MQTT_Log::addLogMessage(const std::optional<std::string>& data, const std::optional<std::string>& type) {
    auto message = std::make_shared<LogMessage>();
    message->setData(data);
    message->setType(type);
    platform::foundation::DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd hh:mm:ss");
    message->setTimestamp(formatter.stringFromDate(std::chrono::system_clock::now()));
    // When the list field holds null, the record is dropped without notice.
    if (const auto list = logMessages()) list->push_back(std::move(message));
}

void TavioSDK_MQTT_Log::clearLog() { setLogMessages(std::make_shared<LogMessageList>()); }
