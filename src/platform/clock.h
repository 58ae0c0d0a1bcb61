#pragma once
// The one clock every wait, deadline and time-out of the native side is measured on: steady,
// so a change of the wall clock (a sync, a suspend, the user's own setting) never stretches or
// cuts a time-out.
#include <chrono>

namespace vantrel::platform {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;

// Now, on the steady clock.
Instant now();

}  // namespace vantrel::platform
