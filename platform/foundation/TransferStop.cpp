/*
 * Returns the one instance that ProcessInstance gives back for this type.
 */
#include "platform/foundation/TransferStop.h"

#include "platform/dispatch/ProcessInstance.h"

namespace platform::foundation {

TransferStop& TransferStop::shared() { return dispatch::ProcessInstance<TransferStop>::get(); }

}  // namespace platform::foundation
