#pragma once
// The task runtime: "task" commands run on a small pool of worker threads; long blocking
// work (file copies, archives, downloads) runs on the blocking pool so workers stay free.
#include <functional>

namespace vantrel::platform {

void spawn_task(std::function<void()> fn);
void spawn_blocking(std::function<void()> fn);

}  // namespace vantrel::platform
