#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class MqttMessage;

// What the push service and its host need from a pushed message's JSON, read in one pass over
// the text without building a tree of it: whether the top level is an object, that object's
// "content" text and its "messageId" written back as compact JSON. Memory stays proportional
// to the text, and nesting deeper than kMaxDepth counts as not JSON.
class PushedPayload {
public:
    // As for page messages: deeper input is refused before it can cost memory or time.
    static constexpr std::size_t kMaxDepth = 512;

    // A top-level scalar is read too (it is JSON, but not an object).
    static PushedPayload read(std::string_view text);

    bool isObject() const { return isObject_; }
    // The top-level object's "content" member when it is a text.
    const std::optional<std::string>& content() const { return content_; }
    // The top-level object's "messageId" member as compact JSON, each number exactly as it
    // arrived (so ids beyond 64 bits survive). None when absent, or when nested deeper than a
    // receipt may carry it.
    const std::optional<std::string>& messageId() const { return messageId_; }
    // A "messageId" member exists, whether or not it can be written back.
    bool hasMessageId() const { return hasMessageId_; }

    // While a Sharing lives, the host that the arrival is handed to on this thread finds this
    // reading of the message through sharedReading, instead of reading the payload again. Only
    // a payload that is valid UTF-8 is read, so a shared reading also says that it is.
    class Sharing {
    public:
        Sharing(const MqttMessage& message, const PushedPayload* reading);
        ~Sharing();
        Sharing(const Sharing&) = delete;
        Sharing& operator=(const Sharing&) = delete;

    private:
        const MqttMessage* previousMessage_;
        const PushedPayload* previousReading_;
    };
    // The reading shared for exactly this message on this thread, else null.
    static const PushedPayload* sharedReading(const MqttMessage& message);

private:
    friend class PushedPayloadReader;

    bool isObject_ = false;
    bool hasMessageId_ = false;
    std::optional<std::string> content_;
    std::optional<std::string> messageId_;
};
