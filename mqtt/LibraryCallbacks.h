#pragma once

#include <MQTTAsync.h>

// The functions registered with the Paho library: the two answer functions of requests and the
// three event functions of a handle. All run on the library's threads, one at a time; none lets
// an exception escape. Their context is an opaque key, looked up in PendingRequests or
// HandleRoutes, so a late call after its record or handle is gone is simply dropped.
class LibraryCallbacks {
public:
    static void onSuccess(void* context, MQTTAsync_successData* response);
    static void onFailure(void* context, MQTTAsync_failureData* response);

    static void connectionLost(void* context, char* cause);
    static int msgArrived(void* context, char* topicName, int topicLength, MQTTAsync_message* message);
    static void msgDelivered(void* context, MQTTAsync_token token);

    // True inside one of the functions above. The library may hold its own lock there, so such a
    // caller must never wait for another thread that may need to call the library.
    static bool runningOnThisThread();
};
