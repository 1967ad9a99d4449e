#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mqtt/MqttCallbacks.h"
#include "platform/foundation/AtomicProperty.h"

class TavioPushMessagePlugin;

// The connection-wide callbacks of one page-made client: arriving messages, delivery notices
// and connection losses go to the listeners the page recorded, each with keep on. Every
// arriving message also presents a notification with a sound and vibrates, listener or not.
// Events run on the MQTT library's threads; listeners are replaced on the main thread.
class BrgClientCallback : public MqttCallbacks {
public:
    // Where one kind of event goes. Empty until the page records a listener.
    struct Listener {
        std::shared_ptr<TavioPushMessagePlugin> plugin;
        std::optional<std::string> callbackId;
    };

    static constexpr const char* kNotificationSound = "sub.caf";
    static constexpr const char* kNotificationTitle = "新消息";

    // StatusOk with {"errorCode": 0 (only for the text "OK"), "errorMessage"}.
    void onConnectionLost(const std::shared_ptr<MqttClient>& client, const std::string& errorMessage) override;
    // StatusOk with {"destinationName", "payload", "qos", "retained", "duplicate"}.
    void onMessageArrived(const std::shared_ptr<MqttClient>& client,
                          const std::shared_ptr<MqttMessage>& message) override;
    // StatusOk with {"messageId"}.
    void onMessageDelivered(const std::shared_ptr<MqttClient>& client, std::int32_t messageId) override;

    // Each pair is replaced as a whole, so an event never sees one listener's plug-in with
    // another's callback id.
    Listener messageArrivedListener() const { return messageArrived_.get(); }
    void setMessageArrivedListener(Listener listener) { messageArrived_.set(std::move(listener)); }
    Listener messageDeliveredListener() const { return messageDelivered_.get(); }
    void setMessageDeliveredListener(Listener listener) { messageDelivered_.set(std::move(listener)); }
    Listener connectionLostListener() const { return connectionLost_.get(); }
    void setConnectionLostListener(Listener listener) { connectionLost_.set(std::move(listener)); }

private:
    platform::foundation::AtomicProperty<Listener> messageArrived_;
    platform::foundation::AtomicProperty<Listener> messageDelivered_;
    platform::foundation::AtomicProperty<Listener> connectionLost_;
};
