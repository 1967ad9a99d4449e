#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::bridge {

// The outcome of an action as the page receives it: a status, a message (text, object or
// none) and whether the page keeps the callback for later results.
class BridgeResult {
public:
    enum Status { StatusNoResult = 0, StatusOk = 1, StatusError = 9 };

    // With the status alone the message is that status's default text ("No result", "OK",
    // "Error"); other statuses have none.
    explicit BridgeResult(int status);
    BridgeResult(int status, std::optional<nlohmann::ordered_json> message);

    static BridgeResult withStatus(int status) { return BridgeResult(status); }
    static BridgeResult withStatus(int status, nlohmann::ordered_json message) {
        return BridgeResult(status, std::move(message));
    }

    static std::optional<std::string> defaultMessage(int status);

    int status() const { return status_; }
    const std::optional<nlohmann::ordered_json>& message() const { return message_; }
    bool keep() const { return keep_; }
    void setKeep(bool keep) { keep_ = keep; }
    // What the result is about (a pushed message's topic and id, say), for the log if the page
    // never gets it; empty: only its callback is named.
    const std::string& subject() const { return subject_; }
    void setSubject(std::string subject) { subject_ = std::move(subject); }
    // A result for the page's standing listener of this name: when the page load whose
    // callback it answers is gone, or leaves before confirming it, it waits for the next page
    // load that registers the listener. Empty: an answer to its callback alone.
    const std::string& listener() const { return listener_; }
    void setListener(std::string listener) { listener_ = std::move(listener); }
    // This result answers the registration of listener(): the listener's results go to its
    // callback from now on, those waiting for a listener first.
    bool registersListener() const { return registersListener_; }
    void setRegistersListener(std::string listener) {
        listener_ = std::move(listener);
        registersListener_ = true;
    }

private:
    int status_;
    std::optional<nlohmann::ordered_json> message_;
    bool keep_ = false;
    std::string subject_;
    std::string listener_;
    bool registersListener_ = false;
};

}  // namespace platform::bridge
