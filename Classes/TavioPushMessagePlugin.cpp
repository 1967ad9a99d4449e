/*
 * Holds the process-wide table that maps client handles to MQTT clients, registers the plug-in's
 * page actions, builds handles and sends results to the page. The table is a function-local static
 * behind one mutex, so filing on the main thread and lookups on the MQTT library's threads do not
 * race, and it lives until the process ends. The result methods wrap a dictionary in a
 * BridgeResult and pass it to reportSuccess.
 */
#include "Classes/TavioPushMessagePlugin.h"

#include <map>
#include <mutex>

#include "platform/bridge/BridgeResult.h"

using platform::bridge::BridgeResult;

namespace {

// The process-wide client table: written on the main thread, read there and on the MQTT
// library's threads (a disconnect's answer finds its client here).
class ClientTable {
public:
    static ClientTable& shared() {
        // A function-local static is built on first use, and its initialisation is thread-safe in
        // C++11 and later.
        static ClientTable table;
        return table;
    }

    void file(const std::string& handle, std::shared_ptr<MqttClient> client) {
        // Declared before the lock so that it is destroyed after the lock is released: the
        // replaced client's destructor never runs while the mutex is held.
        std::shared_ptr<MqttClient> replaced;  // released outside the lock
        std::lock_guard lock(mutex_);
        // operator[] makes an empty entry for a new handle, which the exchange then fills.
        auto& entry = clients_[handle];
        replaced = std::exchange(entry, std::move(client));
    }

    std::shared_ptr<MqttClient> find(const std::string& handle) const {
        std::lock_guard lock(mutex_);
        const auto entry = clients_.find(handle);
        // Returns a copy of the shared pointer, so the client stays alive after the lock is
        // released even if it is replaced meanwhile.
        return entry == clients_.end() ? nullptr : entry->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<MqttClient>, std::less<>> clients_;
};

}  // namespace

void TavioPushMessagePlugin::registerClass(platform::bridge::BridgePluginRegistry& registry) {
    // The page's actions, by action name.
    registry.registerClass<TavioPushMessagePlugin>("TavioPushMessagePlugin", {
        {"getClient", &TavioPushMessagePlugin::getClient},
        {"connect", &TavioPushMessagePlugin::connect},
        {"disconnect", &TavioPushMessagePlugin::disconnect},
        {"subscribe", &TavioPushMessagePlugin::subscribe},
        {"unsubscribe", &TavioPushMessagePlugin::unsubscribe},
        {"send", &TavioPushMessagePlugin::send},
        {"acknowledgeReceipt", &TavioPushMessagePlugin::acknowledgeReceipt},
        {"setOnMessageArrivedCallback", &TavioPushMessagePlugin::setOnMessageArrivedCallback},
        {"setOnMessageDeliveredCallback", &TavioPushMessagePlugin::setOnMessageDeliveredCallback},
        {"setOnConnectionLostCallback", &TavioPushMessagePlugin::setOnConnectionLostCallback},
        {"subscribeTopic", &TavioPushMessagePlugin::subscribeTopic},
        {"unsubscribeTopic", &TavioPushMessagePlugin::unsubscribeTopic},
        {"sendInfo", &TavioPushMessagePlugin::sendInfo},
        {"setOnMessageArrivedListenerForLogin", &TavioPushMessagePlugin::setOnMessageArrivedListenerForLogin},
        {"loginPushService", &TavioPushMessagePlugin::loginPushService},
        {"logoutPushService", &TavioPushMessagePlugin::logoutPushService},
    });
}

std::shared_ptr<TavioPushMessagePlugin> TavioPushMessagePlugin::sharedPlugin() {
    // Relies on the instance already being owned by a shared pointer, as shared_from_this
    // requires.
    return std::static_pointer_cast<TavioPushMessagePlugin>(shared_from_this());
}

void TavioPushMessagePlugin::fileClient(const std::string& handle, std::shared_ptr<MqttClient> client) {
    ClientTable::shared().file(handle, std::move(client));
}

std::shared_ptr<MqttClient> TavioPushMessagePlugin::clientForHandle(const std::string& handle) {
    return ClientTable::shared().find(handle);
}

std::string TavioPushMessagePlugin::makeClientHandle(const std::string& host, const std::string& port,
                                                     const std::string& clientId) {
    return "tcp://" + host + ":" + port + ":" + clientId;
}

std::string TavioPushMessagePlugin::makeClientHandle(const std::string& host, std::int32_t port,
                                                     const std::string& clientId) {
    // The port is written in decimal, so both overloads give the same handle for the same port.
    return makeClientHandle(host, std::to_string(port), clientId);
}

void TavioPushMessagePlugin::returnJavaScriptCallback(nlohmann::ordered_json dictionary,
                                                      const std::optional<std::string>& callbackId, std::string subject) {
    BridgeResult result(BridgeResult::StatusOk, std::move(dictionary));
    result.setKeep(true);
    result.setSubject(std::move(subject));
    reportSuccess(result, callbackId);
}

void TavioPushMessagePlugin::returnErrorCallback(nlohmann::ordered_json dictionary,
                                                 const std::optional<std::string>& callbackId) {
    reportSuccess(BridgeResult(BridgeResult::StatusError, std::move(dictionary)), callbackId);
}
