/*
 * Starts the child group and records in the bridge whether there is one.
 */
#include "seat_bridge.h"

namespace vantrel {

std::shared_ptr<SeatBridge> make_seat_bridge() {
  auto bridge = std::make_shared<SeatBridge>();
  bridge->group = platform::ChildGroup::start();
  bridge->kill_on_close = bridge->group != nullptr;
  return bridge;
}

}  // namespace vantrel
