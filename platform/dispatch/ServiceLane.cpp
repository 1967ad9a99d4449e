/*
 * Builds the process-wide lane for the MQTT layer and the push service: two base threads, growing
 * up to 64.
 */
#include "platform/dispatch/ServiceLane.h"

#include "platform/dispatch/ProcessInstance.h"

namespace platform::dispatch {

ServiceLane& ServiceLane::shared() { return ProcessInstance<ServiceLane>::get(); }

ServiceLane::ServiceLane() : ElasticThreadPool("service lane", kBaseThreads, kThreadLimit, kIdleThreadLifetime) {}

}  // namespace platform::dispatch
