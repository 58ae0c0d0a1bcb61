// The main-loop thread and the hand-off of work onto it.
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <future>
#include <thread>

namespace vantrel::shell {
namespace {

// Work from other threads reaches the GTK loop as a heap-allocated function in an idle source; a
// caller may also block until it has run. The plain thread id is written before the flag's release
// store and read only after an acquire load sees true.
std::atomic<bool> g_marked{false};
std::thread::id g_main_id;

gboolean run_queued(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  // Removing the source makes it run once; GLib then frees the function through delete_queued.
  return G_SOURCE_REMOVE;
}

void delete_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() {
  g_main_id = std::this_thread::get_id();
  g_marked.store(true, std::memory_order_release);
}

bool on_main_thread() { return !g_marked.load(std::memory_order_acquire) || std::this_thread::get_id() == g_main_id; }

void queue_on_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(fn)), delete_queued);
}

void run_on_main_and_wait(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  queue_on_main([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace vantrel::shell
