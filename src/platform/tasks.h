#pragma once
// The task runtime: "task" commands run on a small pool of worker threads; long blocking
// work (file copies, archives, downloads) runs on the blocking pool so workers stay free.
#include <functional>

namespace vantrel::platform {

void spawn_task(std::function<void()> fn);
// Lanes run their jobs on one thread each, one at a time, in the order they were given: work
// that must keep its order but may not hold the caller's thread. Store: the store's file
// commands. Calls: the window's reading of large page calls.
enum class Lane { Store, Calls };
void spawn_in_order(Lane lane, std::function<void()> fn);
void spawn_blocking(std::function<void()> fn);

}  // namespace vantrel::platform
