// The page actions of TavioPushMessagePlugin for MQTT clients: the page's own clients, named
// by handle, and the push service's client for the topic and send actions. Main thread.
#include <limits>

#include "Classes/BrgClientCallback.h"
#include "Classes/BrgConnectCallbacks.h"
#include "Classes/BrgGeneralCallback.h"
#include "Classes/PageArguments.h"
#include "Classes/PageContext.h"
#include "Classes/TavioPushMessagePlugin.h"
#include "mqtt/DisconnectOptions.h"
#include "platform/foundation/ConsoleLog.h"

using platform::bridge::BridgeCommand;
using platform::bridge::BridgeResult;
using platform::foundation::consoleLog;

namespace {

// Every client the page makes connects with this id.
constexpr const char* kPageClientId = "velmatro001";

// The page gives connect and disconnect time-outs in minutes.
std::int32_t minutesInSeconds(std::int32_t minutes) {
    constexpr std::int32_t secondsPerMinute = 60;
    using Limits = std::numeric_limits<std::int32_t>;
    // Limits::max()/60 is 35791394, so 40000000 minutes give INT32_MAX instead of overflowing; 2
    // minutes give 120.
    if (minutes > Limits::max() / secondsPerMinute) return Limits::max();
    // The same guard below zero: anything under -35791394 gives INT32_MIN.
    if (minutes < Limits::min() / secondsPerMinute) return Limits::min();
    return minutes * secondsPerMinute;
}

// The push service's client, once a push login filed it.
std::shared_ptr<MqttClient> pushServiceClient(const TavioPushMessagePlugin& plugin) {
    const auto handle = plugin.clientHandle();
    // None before a push login has stored the handle, or when nothing is filed under it; callers
    // then make no request.
    return handle ? TavioPushMessagePlugin::clientForHandle(*handle) : nullptr;
}

// The message object of a send: "destinationName" and "payload" texts; "qos", "retained" and
// "duplicate" as integer and flags, 0 and false when absent.
std::shared_ptr<MqttMessage> outgoingMessage(const PageArguments& args, std::size_t index) {
    // An argument that is not an object throws here, before any key is read.
    const auto& object = args.object(index, "message");
    const auto text = [&](const char* key) {
        const auto member = object.find(key);
        // A missing key and a value that is not a text are both refused.
        if (member == object.end() || !member->is_string()) {
            throw args.invalid(index, "message", std::string("needs a \"") + key + "\" text");
        }
        return member->get<std::string>();
    };
    const auto integer = [&](const char* key) -> std::int32_t {
        const auto member = object.find(key);
        // Only an absent key defaults to 0; a key present as null, array or object throws, because
        // integerValue gives none for those.
        if (member == object.end()) return 0;
        const auto value = PageArguments::integerValue(*member);
        if (!value) throw args.invalid(index, "message", std::string("needs \"") + key + "\" as a number or a text");
        return *value;
    };
    // destinationName is read before payload, so when both are bad the error names
    // destinationName.
    const auto destination = text("destinationName");
    const auto payload = text("payload");
    const auto qos = integer("qos");
    const bool retained = integer("retained") != 0;
    const bool duplicate = integer("duplicate") != 0;
    // The payload's bytes and their length go in as a pointer and a 32-bit size.
    return MqttMessage::initWithMqttMessage(destination, payload.data(), static_cast<std::int32_t>(payload.size()),
                                            qos, retained, duplicate);
}

// Arguments from `first` on: topic filter, QoS, context.
void subscribeWith(TavioPushMessagePlugin& plugin, const BridgeCommand& command, const PageArguments& args,
                   std::size_t first, const std::shared_ptr<MqttClient>& client) {
    // All arguments are read before the client check, so ill-formed ones are answered StatusError
    // even when no client exists; a null client then returns without an answer.
    const auto topicFilter = args.text(first, "topic filter");
    const auto qos = args.integer(first + 1, "QoS");
    const auto& context = args.asSent(first + 2, "invocation context");
    if (!client) return;
    // The callback holds the plug-in through sharedPlugin and answers this command's callback id,
    // with the subject "subscribe".
    client->subscribe(topicFilter, qos, PageContext::fromPage(context),
                      std::make_shared<BrgGeneralCallback>(plugin.sharedPlugin(), command.callbackId(), "subscribe"));
}

// Arguments from `first` on: topic filter, context.
void unsubscribeWith(TavioPushMessagePlugin& plugin, const BridgeCommand& command, const PageArguments& args,
                     std::size_t first, const std::shared_ptr<MqttClient>& client) {
    const auto topicFilter = args.text(first, "topic filter");
    const auto& context = args.asSent(first + 1, "invocation context");
    if (!client) return;
    client->unsubscribe(topicFilter, PageContext::fromPage(context),
                        std::make_shared<BrgGeneralCallback>(plugin.sharedPlugin(), command.callbackId(), "unsubscribe"));
}

// Arguments from `first` on: message object, context. The send is answered during the call.
void sendWith(TavioPushMessagePlugin& plugin, const BridgeCommand& command, const PageArguments& args,
              std::size_t first, const std::shared_ptr<MqttClient>& client) {
    const auto message = outgoingMessage(args, first);
    const auto& context = args.asSent(first + 1, "invocation context");
    if (!client) return;
    client->send(*message, PageContext::fromPage(context),
                 std::make_shared<BrgGeneralCallback>(plugin.sharedPlugin(), command.callbackId(), "send"));
}

using ListenerSetter = void (BrgClientCallback::*)(BrgClientCallback::Listener);

// Records this command's callback id as the client's listener of one kind; answers
// StatusNoResult with keep on, whether or not there was a page client to record it in.
void recordListener(TavioPushMessagePlugin& plugin, const BridgeCommand& command, const std::string& action,
                    ListenerSetter setListener) {
    consoleLog(action);
    withPageArguments(plugin, command, action, [&](const PageArguments& args) {
        // A missing or non-text handle throws here and is answered StatusError; an unknown handle
        // gives a null client.
        const auto client = TavioPushMessagePlugin::clientForHandle(args.text(0, "client handle"));
        // The push service's client has its own callbacks object: nothing to record there.
        if (const auto callbacks = client ? std::dynamic_pointer_cast<BrgClientCallback>(client->callbacks()) : nullptr) {
            ((*callbacks).*setListener)({plugin.sharedPlugin(), command.callbackId()});
        }
        // StatusNoResult with keep on is sent with or without a recorded listener, so every
        // command with a text handle gets this answer.
        BridgeResult result(BridgeResult::StatusNoResult);
        result.setKeep(true);
        plugin.reportSuccess(result, command.callbackId());
    });
}

}  // namespace

void TavioPushMessagePlugin::getClient(const BridgeCommand& command) {
    consoleLog("getClient");
    withPageArguments(*this, command, "getClient", [&](const PageArguments& args) {
        const auto host = args.text(0, "host");
        const auto port = args.integer(1, "port");
        // Every page client uses the same id, so a second getClient for the same host and port
        // gives the same handle and replaces the first client in the table.
        const auto handle = makeClientHandle(host, port, kPageClientId);
        const auto client = MqttClient::create();
        client->initWithHost(host, port, kPageClientId);
        // A BrgClientCallback is set here so that the listener actions can find it later through a
        // dynamic cast.
        client->setCallbacks(std::make_shared<BrgClientCallback>());
        fileClient(handle, client);
        // The answer's value is the handle text, which the page passes back to name this client.
        reportSuccess(BridgeResult(BridgeResult::StatusOk, handle), command.callbackId());
    });
}

void TavioPushMessagePlugin::connect(const BridgeCommand& command) {
    consoleLog("connect");
    withPageArguments(*this, command, "connect", [&](const PageArguments& args) {
        const auto handle = args.text(0, "client handle");
        // Given in minutes; converted to seconds when the options are built.
        const auto timeoutMinutes = args.integer(1, "time-out");
        const bool cleanSession = args.flag(2, "clean session");
        auto userName = args.optionalText(3, "user name");
        auto password = args.optionalText(4, "password");
        // Index 9 is read as well, so a command with fewer than ten arguments is answered
        // StatusError even though 6 to 8 go unread.
        const auto keepAliveInterval = args.integer(5, "keep-alive interval");
        // Arguments 6 to 8 (certificate check, key password) never reach the connection: a
        // page client always connects over plain TCP.
        const auto& context = args.asSent(9, "invocation context");

        const auto client = clientForHandle(handle);
        // An unknown handle ends the command with no answer and leaves opts() unchanged.
        if (!client) return;
        auto options = std::make_shared<ConnectOptions>();
        options->setTimeout(minutesInSeconds(timeoutMinutes));
        options->setCleanSession(cleanSession);
        options->setUserName(std::move(userName));
        options->setPassword(std::move(password));
        options->setKeepAliveInterval(keepAliveInterval);
        // Stored before the connect request, so opts() holds this connect's options whatever its
        // outcome.
        setOpts(options);
        client->connectWithOptions(*options, PageContext::fromPage(context),
                                   std::make_shared<BrgConnectCallbacks>(sharedPlugin(), command.callbackId()));
    });
}

void TavioPushMessagePlugin::disconnect(const BridgeCommand& command) {
    consoleLog("disconnect");
    withPageArguments(*this, command, "disconnect", [&](const PageArguments& args) {
        const auto handle = args.text(0, "client handle");
        const auto timeoutMinutes = args.integer(1, "time-out");
        // The answer finds the client again through the handle kept in the context.
        auto context = args.object(2, "invocation context");
        // context is a copy of the page's object, so this key is added without touching the
        // command's arguments; a "clientHandle" the page sent is overwritten.
        context["clientHandle"] = handle;

        const auto client = clientForHandle(handle);
        // An unknown handle sends no answer, as with connect.
        if (!client) return;
        DisconnectOptions options;
        options.setTimeout(minutesInSeconds(timeoutMinutes));
        // A BrgGeneralCallback with subject "disconnect" carries the answer back to this command's
        // callback id.
        client->disconnectWithOptions(
            options, PageContext::fromPage(std::move(context)),
            std::make_shared<BrgGeneralCallback>(sharedPlugin(), command.callbackId(), "disconnect"));
    });
}

void TavioPushMessagePlugin::subscribe(const BridgeCommand& command) {
    consoleLog("subscribe");
    withPageArguments(*this, command, "subscribe", [&](const PageArguments& args) {
        const auto handle = args.text(0, "client handle");
        // Argument 0 is the handle, so the shared reader starts at 1.
        subscribeWith(*this, command, args, 1, clientForHandle(handle));
    });
}

void TavioPushMessagePlugin::unsubscribe(const BridgeCommand& command) {
    consoleLog("unsubscribe");
    withPageArguments(*this, command, "unsubscribe", [&](const PageArguments& args) {
        const auto handle = args.text(0, "client handle");
        unsubscribeWith(*this, command, args, 1, clientForHandle(handle));
    });
}

void TavioPushMessagePlugin::send(const BridgeCommand& command) {
    consoleLog("send");
    withPageArguments(*this, command, "send", [&](const PageArguments& args) {
        const auto handle = args.text(0, "client handle");
        sendWith(*this, command, args, 1, clientForHandle(handle));
    });
}

void TavioPushMessagePlugin::acknowledgeReceipt(const BridgeCommand& command) {
    // No arguments are read, so every command gets StatusOk.
    consoleLog("acknowledgeReceipt");
    // The push service confirms pushed messages itself.
    reportSuccess(BridgeResult(BridgeResult::StatusOk), command.callbackId());
}

void TavioPushMessagePlugin::setOnMessageArrivedCallback(const BridgeCommand& command) {
    // The three listener actions share recordListener and differ only in which BrgClientCallback
    // setter records the id.
    recordListener(*this, command, "setOnMessageArrivedCallback", &BrgClientCallback::setMessageArrivedListener);
}

void TavioPushMessagePlugin::setOnMessageDeliveredCallback(const BridgeCommand& command) {
    recordListener(*this, command, "setOnMessageDeliveredCallback", &BrgClientCallback::setMessageDeliveredListener);
}

void TavioPushMessagePlugin::setOnConnectionLostCallback(const BridgeCommand& command) {
    recordListener(*this, command, "setOnConnectionLostCallback", &BrgClientCallback::setConnectionLostListener);
}

void TavioPushMessagePlugin::subscribeTopic(const BridgeCommand& command) {
    // The console line reads "subscribe", while argument errors name "subscribeTopic".
    consoleLog("subscribe");
    withPageArguments(*this, command, "subscribeTopic", [&](const PageArguments& args) {
        // There is no handle argument: the reader starts at 0 on the push service's client, which
        // is null before a push login, so such a command then gets no answer unless its arguments
        // are ill-formed.
        subscribeWith(*this, command, args, 0, pushServiceClient(*this));
    });
}

void TavioPushMessagePlugin::unsubscribeTopic(const BridgeCommand& command) {
    consoleLog("unsubscribe");
    withPageArguments(*this, command, "unsubscribeTopic", [&](const PageArguments& args) {
        unsubscribeWith(*this, command, args, 0, pushServiceClient(*this));
    });
}

void TavioPushMessagePlugin::sendInfo(const BridgeCommand& command) {
    consoleLog("send");
    withPageArguments(*this, command, "sendInfo", [&](const PageArguments& args) {
        // Same layout as send without the handle: the message object at 0, the context at 1.
        sendWith(*this, command, args, 0, pushServiceClient(*this));
    });
}
