/*
 * Reads a pushed payload's JSON through nlohmann's SAX interface, filling a PushedPayload as the
 * events arrive instead of building a tree. The reader tracks depth and notes which top-level
 * member a value belongs to. It takes a text "content" directly and writes the "messageId" value
 * back as compact JSON. A parse error, a binary value or depth beyond kMaxDepth stops the parse,
 * and read then returns a default payload. A thread-local pair lets a Sharing hand one reading
 * down the same thread's call.
 */
#include "TavioSDK_MQTT_PushService/PushedPayload.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "TavioSDK_MQTT_PushService/JsonWriter.h"

// The SAX events of one parse. Depth 1 is the top-level container; the "messageId" value is
// copied into its JSON text as its events arrive.
class PushedPayloadReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit PushedPayloadReader(PushedPayload& result) : result_(result) {}

    bool null() override { return scalar("null"); }
    bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
    // Only a number written with "-" arrives here, so 0 stands for "-0".
    bool number_integer(number_integer_t value) override {
        if (value == 0) return scalar("-0");
        return integer(value);
    }
    bool number_unsigned(number_unsigned_t value) override { return integer(value); }
    // The lexer's own text of the number: no rounding through double.
    bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
    // A text at depth 1 under "content" becomes the content; a non-text "content" leaves it empty,
    // since its key reset it.
    bool string(string_t& value) override {
        if (depth_ == 1 && member_ == Member::Content) result_.content_ = value;
        if (recording_) {
            separate();
            JsonWriter::appendQuoted(id_, value);
            afterValue();
        }
        return true;
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open('{'); }
    bool start_array(std::size_t) override { return open('['); }
    bool end_object() override { return close('}'); }
    bool end_array() override { return close(']'); }

    bool key(string_t& name) override {
        if (depth_ == 1) {
            member_ = name == "messageId" ? Member::MessageId : name == "content" ? Member::Content : Member::Other;
            // A repeated member replaces the earlier one, as in a parsed dictionary.
            if (member_ == Member::Content) result_.content_.reset();
            // A repeated "messageId" restarts the recording and drops the earlier value.
            if (member_ == Member::MessageId) startRecording();
            return true;
        }
        // A key nested inside the id's value is written with its colon, and the comma flag is
        // cleared so that the value that follows gets no comma.
        if (recording_) {
            separate();
            JsonWriter::appendQuoted(id_, name);
            id_ += ':';
            needsComma_ = false;
        }
        return true;
    }

    // Returning false here, or from binary or open, makes sax_parse return false, so read returns
    // a default payload: not an object, with no messageId.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Member { Other, Content, MessageId };

    bool open(char bracket) {
        // Depth is counted before the check, so with kMaxDepth at 512 the 513th open container
        // fails the parse.
        if (++depth_ > PushedPayload::kMaxDepth) return false;
        if (depth_ == 1) result_.isObject_ = bracket == '{';
        if (recording_) {
            // An id nested past the writer's limit is still followed so the parse goes on, but it
            // is never stored; hasMessageId stays true.
            if (depth_ > JsonWriter::kMaxDepth) idTooDeep_ = true;
            separate();
            id_ += bracket;
            needsComma_ = false;
        }
        return true;
    }

    bool close(char bracket) {
        --depth_;
        if (recording_) {
            id_ += bracket;
            afterValue();
        }
        return true;
    }

    template <typename Integer>
    bool integer(Integer value) {
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        return scalar(std::string_view(text, static_cast<std::size_t>(end - text)));
    }

    bool scalar(std::string_view text) {
        if (recording_) {
            separate();
            id_ += text;
            afterValue();
        }
        return true;
    }

    void startRecording() {
        result_.hasMessageId_ = true;
        result_.messageId_.reset();
        id_.clear();
        idTooDeep_ = false;
        needsComma_ = false;
        recording_ = true;
    }

    void separate() {
        if (needsComma_) id_ += ',';
    }

    // The member's value is complete once the parse is back at the top-level object.
    void afterValue() {
        needsComma_ = true;
        // Example: {"messageId":[1,{"a":2}]} records [1,{"a":2}]. Only the closing "]" brings
        // depth back to 1, and the commas come from needsComma_, which is set after each value.
        if (depth_ != 1) return;
        recording_ = false;
        if (!idTooDeep_) result_.messageId_ = std::move(id_);
        id_.clear();
    }

    PushedPayload& result_;
    std::size_t depth_ = 0;
    Member member_ = Member::Other;
    bool recording_ = false;
    bool idTooDeep_ = false;
    bool needsComma_ = false;
    std::string id_;
};

PushedPayload PushedPayload::read(std::string_view text) {
    PushedPayload result;
    PushedPayloadReader reader(result);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return {};
    return result;
}

namespace {

struct SharedReading {
    const MqttMessage* message = nullptr;
    const PushedPayload* reading = nullptr;
};

// Each thread keeps its own current pair; a Sharing saves the previous pair and restores it when
// it ends, so nested Sharings unwind in order.
thread_local SharedReading sharedOnThisThread;

}  // namespace

PushedPayload::Sharing::Sharing(const MqttMessage& message, const PushedPayload* reading)
    : previousMessage_(sharedOnThisThread.message), previousReading_(sharedOnThisThread.reading) {
    sharedOnThisThread = {&message, reading};
}

PushedPayload::Sharing::~Sharing() { sharedOnThisThread = {previousMessage_, previousReading_}; }

const PushedPayload* PushedPayload::sharedReading(const MqttMessage& message) {
    // The match is by address, so another message on this thread, or the same one after its
    // Sharing has ended, gets null.
    return sharedOnThisThread.message == &message ? sharedOnThisThread.reading : nullptr;
}
