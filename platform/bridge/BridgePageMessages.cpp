#include "platform/bridge/BridgePageMessages.h"

#include <stdexcept>

namespace platform::bridge::BridgePageMessages {

namespace {

using Json = nlohmann::ordered_json;

// The serialised size when nothing needs escaping. Scalars are guessed short, as in the byte
// arrays that are the large numeric values here; a longer text only grows the string. Recurses
// as deep as serialising does.
std::size_t serialisedSizeHint(const Json& value) {
    constexpr std::size_t kScalar = 4;
    if (value.is_string()) return value.get_ref<const std::string&>().size() + 2;
    std::size_t size = 2;
    if (value.is_object()) {
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            size += key.size() + 4 + serialisedSizeHint(member);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) size += serialisedSizeHint(element) + 1;
    } else {
        size = kScalar;
    }
    return size;
}

// Room for the value's text, with some to spare for escapes and longer scalars.
void reserveFor(std::string& text, const Json& value, std::size_t more) {
    const std::size_t hint = serialisedSizeHint(value);
    text.reserve(text.size() + hint + hint / 64 + 64 + more);
}

// Writes value onto the end of text as dump() would. dump() builds a string of its own that
// grows by doubling, and a message quoting a large payload would then take twice its size at
// the peak, and once more to be copied into the entry around it.
// The serializer is nlohmann's internal API: the public one that writes into a given output
// (operator<<) cannot replace invalid UTF-8, and dump() raised the plug-in host's peak memory
// growth for a 20 MB payload from 5.0 to 7.8 times the payload. An upgrade of the library must
// keep this building and its tests passing.
void appendSerialised(std::string& text, const Json& value) {
    nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                                  Json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
}

// The entry is written around the result's message, never by copying the message into a
// wrapping object.
std::string around(std::string head, const BridgeResult& result, std::string_view tail) {
    if (result.message()) {
        reserveFor(head, *result.message(), tail.size());
        appendSerialised(head, *result.message());
    } else {
        head.append("null");
    }
    head.append(tail);
    return head;
}

std::string callbackIdText(const std::optional<std::string>& callbackId) {
    return callbackId ? serialise(*callbackId) : std::string("null");
}

}  // namespace

std::string serialise(const nlohmann::ordered_json& message) {
    std::string text;
    reserveFor(text, message, 0);
    appendSerialised(text, message);
    return text;
}

std::string successEntry(const BridgeResult& result, const std::optional<std::string>& callbackId) {
    return around(R"({"type":"success","callbackId":)" + callbackIdText(callbackId) + R"(,"result":{"status":)" +
                      std::to_string(result.status()) + R"(,"message":)",
                  result, result.keep() ? R"(,"keepCallback":true}})" : R"(,"keepCallback":false}})");
}

std::string resultEntry(const BridgeResult& result, const std::string& callbackId) {
    return around(R"({"type":"result","callbackId":)" + callbackIdText(callbackId) + R"(,"status":)" +
                      std::to_string(result.status()) + R"(,"message":)",
                  result, result.keep() ? R"(,"keep":1})" : R"(,"keep":0})");
}

std::string withCallbackId(std::string_view entry, const std::optional<std::string>& from, const std::string& to) {
    // Both entries name their callback before their message.
    constexpr std::string_view key = R"("callbackId":)";
    const auto at = entry.find(key);
    const auto fromText = callbackIdText(from);
    if (at == std::string_view::npos || entry.substr(at + key.size(), fromText.size()) != fromText) {
        throw std::logic_error("not a result entry for that callback");
    }
    const auto toText = callbackIdText(to);
    std::string text;
    text.reserve(entry.size() - fromText.size() + toText.size());
    text.append(entry.substr(0, at + key.size())).append(toText).append(entry.substr(at + key.size() + fromText.size()));
    return text;
}

}  // namespace platform::bridge::BridgePageMessages
