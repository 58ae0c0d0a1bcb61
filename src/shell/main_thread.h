#pragma once
// Which thread runs the GTK main loop. GTK and WebKit calls happen only there.
#include <functional>

namespace vantrel::shell {

// Records the calling thread as the main thread (run_gui does this first).
void mark_main_thread();
// True on the main thread, and on any thread while no main thread was marked (unit tests).
bool on_main_thread();
// Queues `fn` on the main loop; it runs soon, never inside this call. Callable from any thread.
void queue_on_main(std::function<void()> fn);
// Runs `fn` on the main loop and waits for it to finish; runs it at once on the main thread.
void run_on_main_and_wait(const std::function<void()>& fn);

}  // namespace vantrel::shell
