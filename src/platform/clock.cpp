/*
 * Reads the steady clock afresh on each call, caching nothing.
 */
#include "platform/clock.h"

namespace vantrel::platform {

Instant now() { return SteadyClock::now(); }

}  // namespace vantrel::platform
