#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mqtt/MqttMessage.h"
#include "mqtt/SSLOptions.h"

// Options of one connect. A new object holds 0, false and none everywhere. The connect reads
// them during the call only.
class ConnectOptions {
public:
    // Seconds the library allows a connection attempt.
    std::int32_t timeout() const { return timeout_; }
    void setTimeout(std::int32_t seconds) { timeout_ = seconds; }

    bool cleanSession() const { return cleanSession_; }
    void setCleanSession(bool cleanSession) { cleanSession_ = cleanSession; }

    // Seconds; 0 means no keep-alive pings.
    std::int32_t keepAliveInterval() const { return keepAliveInterval_; }
    void setKeepAliveInterval(std::int32_t seconds) { keepAliveInterval_ = seconds; }

    // None: no will. Its payload is sent as text up to its first zero byte.
    const std::shared_ptr<MqttMessage>& willMessage() const { return willMessage_; }
    void setWillMessage(std::shared_ptr<MqttMessage> will) { willMessage_ = std::move(will); }

    // None: plain TCP ("tcp://"); present: TLS ("ssl://").
    const std::shared_ptr<SSLOptions>& sslProperties() const { return sslProperties_; }
    void setSslProperties(std::shared_ptr<SSLOptions> ssl) { sslProperties_ = std::move(ssl); }

    // Each is sent only when present and not empty.
    const std::optional<std::string>& userName() const { return userName_; }
    void setUserName(std::optional<std::string> userName) { userName_ = std::move(userName); }
    const std::optional<std::string>& password() const { return password_; }
    void setPassword(std::optional<std::string> password) { password_ = std::move(password); }

private:
    std::int32_t timeout_ = 0;
    bool cleanSession_ = false;
    std::int32_t keepAliveInterval_ = 0;
    std::shared_ptr<MqttMessage> willMessage_;
    std::shared_ptr<SSLOptions> sslProperties_;
    std::optional<std::string> userName_;
    std::optional<std::string> password_;
};
