// Payloads pushed by the server: the receipt decision and the receipt written by JsonWriter.
// Kept thin: receiptFor() follows Server_Push_Callback's decision step by step (its receipt
// writer is private to it), so that a change of that path only needs this one function changed.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "TavioSDK_MQTT_PushService/JsonWriter.h"
#include "TavioSDK_MQTT_PushService/PushedPayload.h"
#include "TavioSDK_MQTT_PushService/PushText.h"
#include "fuzz/FuzzCheck.h"
#include "mqtt/MqttMessage.h"
#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/Utf8.h"

using Json = nlohmann::ordered_json;

namespace {

// The receipt's text for an arrived payload, as the service writes it; none when the payload
// gets no receipt.
std::optional<std::string> receiptFor(std::span<const std::uint8_t> payload) {
    if (!platform::foundation::Utf8::isValid(payload)) return std::nullopt;
    const auto reading =
        PushedPayload::read(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (!reading.isObject() || !reading.messageId()) return std::nullopt;
    std::string receipt = R"({"clientId":"3CD24FB0D6963F7D","tokenId":"","userName":"user","messageId":)";
    receipt += *reading.messageId();
    receipt += '}';
    const auto message = MqttMessage::initWithMqttMessage("TAVIO/CONFIRM", receipt.data(),
                                                          static_cast<std::int32_t>(receipt.size()), 0, false, false);
    FUZZ_CHECK(message->destinationName() == "TAVIO/CONFIRM");
    const auto bytes = message->payload();
    return std::string(bytes.begin(), bytes.end());
}

int depthOf(const Json& value) {
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::foundation::ConsoleLog::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> payload(data, size);
    const std::string bytes(payload.begin(), payload.end());

    // Any text is written as a JSON string exactly when it is UTF-8, and reads back unchanged.
    const auto quoted = JsonWriter::write(Json(bytes));
    FUZZ_CHECK(quoted.has_value() == push_text::decodeUtf8(payload).has_value());
    if (quoted) FUZZ_CHECK(Json::parse(*quoted) == Json(bytes));

    const auto receipt = receiptFor(payload);
    // Only UTF-8 payloads are read; nlohmann's parser stops at a NUL byte, so text after one
    // does not matter.
    const auto original = Json::parse(bytes, nullptr, false);
    const bool wantsReceipt = push_text::decodeUtf8(payload) && !original.is_discarded() && original.is_object() &&
                              original.contains("messageId");
    if (!wantsReceipt) {
        FUZZ_CHECK(!receipt);
        return 0;
    }
    // Input nested deeper than the reader's limit counts as not JSON, and an id nested deeper
    // than a receipt may carry goes without one; a level either side of each limit is not checked.
    const auto& messageId = original["messageId"];
    const int depth = depthOf(original);
    const int idDepth = depthOf(messageId) + 1;
    const int readerLimit = static_cast<int>(PushedPayload::kMaxDepth);
    if (std::abs(depth - readerLimit) <= 1 || std::abs(idDepth - JsonWriter::kMaxDepth) <= 1) return 0;
    FUZZ_CHECK(receipt.has_value() == (depth < readerLimit && idDepth < JsonWriter::kMaxDepth));
    if (!receipt) return 0;
    const auto confirmed = Json::parse(*receipt);
    FUZZ_CHECK(confirmed.is_object() && confirmed.size() == 4);
    FUZZ_CHECK(confirmed["messageId"] == messageId);
    return 0;
}
