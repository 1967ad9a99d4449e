/*
 * Tests TavioSDK_MQTT_Log. A new log starts with two empty, non-null lists. addLogMessage appends
 * records in call order, keeping their data and type and adding a local timestamp, even when both
 * arguments are nullopt. clearLog puts a new list in place, so a previously fetched list pointer
 * keeps its old records.
 */
#include <regex>

#include <gtest/gtest.h>

#include "TavioSDK_MQTT_PushService/TavioSDK_MQTT_Log.h"

TEST(MqttLog, NewLogHasTwoEmptyLists) {
    const TavioSDK_MQTT_Log log;
    ASSERT_NE(log.logMessages(), nullptr);
    ASSERT_NE(log.subscriptionData(), nullptr);
    EXPECT_TRUE(log.logMessages()->empty());
    EXPECT_TRUE(log.subscriptionData()->empty());
}

TEST(MqttLog, RecordsKeepOrderAndCarryATwelveHourLocalStamp) {
    TavioSDK_MQTT_Log log;
    log.addLogMessage("Unsubscribed to a/b", "Action");
    log.addLogMessage(std::nullopt, std::nullopt);  // appended even without text and type
    const auto records = log.logMessages();
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0]->data(), "Unsubscribed to a/b");
    EXPECT_EQ((*records)[0]->type(), "Action");
    EXPECT_EQ((*records)[1]->data(), std::nullopt);
    for (const auto& record : *records) {
        // The hour must be 01 to 12 with no AM/PM marker, so "13:05:00" fails the match.
        EXPECT_TRUE(std::regex_match(record->timestamp(),
                                     std::regex(R"(\d{4}-\d{2}-\d{2} (0[1-9]|1[0-2]):[0-5]\d:[0-5]\d)")))
            << record->timestamp();
    }
}

TEST(MqttLog, ClearStartsANewListAndTheOldHolderKeepsItsRecords) {
    TavioSDK_MQTT_Log log;
    log.addLogMessage("old", "Action");
    // before shares ownership of the list that existed prior to clearLog.
    const auto before = log.logMessages();
    log.clearLog();
    log.addLogMessage("new", "Action");
    ASSERT_EQ(log.logMessages()->size(), 1u);
    EXPECT_EQ(log.logMessages()->front()->data(), "new");
    ASSERT_EQ(before->size(), 1u);
    EXPECT_EQ(before->front()->data(), "old");
}
