#pragma once

#include <cstddef>
#include <string_view>

// What a topic name or topic filter field of an MQTT packet can carry. The field is a two-byte
// length followed by the UTF-8 bytes, and the C library reads a topic up to its first zero
// byte: a longer topic would wrap the length and a zero byte would cut the topic, either way
// putting another topic or a malformed packet on the wire.
class MqttTopic {
public:
    static constexpr std::size_t kMaxBytes = 65535;

    // At most kMaxBytes bytes (not characters) and no zero byte.
    static constexpr bool fitsOnTheWire(std::string_view topic) {
        return topic.size() <= kMaxBytes && topic.find('\0') == std::string_view::npos;
    }
};
