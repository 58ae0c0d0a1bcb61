#pragma once
// The seat bridge as the start-up builds it: the kill-on-close group every agent program is
// started in, so the programs end with the app.
#include <memory>

#include "platform/child_group.h"

namespace vantrel {

struct SeatBridge {
  std::shared_ptr<platform::ChildGroup> group;  // null when the group could not be made
  bool kill_on_close = false;                   // the group ends its children with the app
};

// Makes the group; a failure leaves the bridge without one (the app still starts).
std::shared_ptr<SeatBridge> make_seat_bridge();

}  // namespace vantrel
