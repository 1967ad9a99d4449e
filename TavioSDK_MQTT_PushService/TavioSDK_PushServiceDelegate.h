#pragma once

#include <memory>
#include <optional>
#include <string>

class MqttMessage;

// What a host of the push service implements. Every method has an empty default body: a host
// overrides those it wants, and the others simply have no effect. Called on the MQTT library's
// threads, except the answers that come during a request (every publish answer, a connect
// refused at once), which come on the caller's thread; never moved to the main thread. The push
// service does not read any answer.
class TavioSDK_PushServiceDelegate {
public:
    virtual ~TavioSDK_PushServiceDelegate() = default;

    // A login ended: none once the user's topic was subscribed and the announcement queued,
    // else the subscribe's error text (possibly empty).
    virtual void loginPushServiceCallback(const std::optional<std::string>& error) { (void)error; }
    // A logout ended: none once the announcement and the disconnect were queued, else the
    // unsubscribe's error text (possibly empty).
    virtual void logoutPushServiceCallback(const std::optional<std::string>& error) { (void)error; }
    // Every message that arrives on the push service's connection after a login.
    virtual void messagePushServiceCallback(const std::shared_ptr<MqttMessage>& message) { (void)message; }

    // Outcomes of the direct operations.
    virtual void connectCallbacks(const std::optional<std::string>& error) { (void)error; }
    virtual void subscribeCallbacks(const std::optional<std::string>& topicFilter,
                                    const std::optional<std::string>& error) {
        (void)topicFilter, (void)error;
    }
    virtual void unsubscribeCallbacks(const std::optional<std::string>& text) { (void)text; }
    virtual void publishCallbacks(const std::optional<std::string>& error) { (void)error; }
    // Messages on a connection made by the direct connect.
    virtual void onMessageArrived(const std::shared_ptr<MqttMessage>& message) { (void)message; }
    // The service's connection, or a direct connection, was lost.
    virtual void onConnectionLost(const std::string& cause) { (void)cause; }

protected:
    TavioSDK_PushServiceDelegate() = default;
};
