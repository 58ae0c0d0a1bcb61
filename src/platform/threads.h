#pragma once
// Threads as the native side starts them: detached workers, threads their starter joins, and
// one joined thread with a chosen stack size. Failures answer false; the caller decides whether
// that is fatal. Nothing outside this layer starts a thread of its own.
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace vantrel::platform {

// Starts `fn` on a new detached thread with the default stack; false when it could not start.
bool spawn_detached(std::function<void()> fn);

// A thread its owner waits for: `start` runs `fn` on a new thread (false when it could not
// start, and then `fn` never runs); `join`, or the destructor, waits for it to end.
class JoinableThread {
 public:
  JoinableThread() = default;
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;
  // Waits for the thread; one that ends itself (its owner dropped on the thread) is let go.
  ~JoinableThread();

  bool start(std::function<void()> fn);
  // Waits for the thread unless it is the calling one or was never started.
  void join();

 private:
  std::thread thread_;
};

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to end; false when
// the thread could not be created (then `fn` did not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// The calling thread's name: "main" for the process's first thread unless it was given another
// name; "unnamed" for any other thread that still carries the inherited process name.
std::string current_thread_name();

// Names the calling thread. The system keeps only 15 bytes; `current_thread_name` answers the
// whole name.
void set_current_thread_name(const std::string& name);

}  // namespace vantrel::platform
