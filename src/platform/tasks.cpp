// The task runtime: a fixed set of workers for "task" commands and a growing pool for long
// blocking work. Threads start lazily, so headless run modes never start any.
#include "platform/tasks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/threads.h"

namespace vantrel::platform {

namespace {

class Pool {
 public:
  Pool(const char* name, std::size_t max_threads, std::chrono::seconds idle_exit)
      : name_(name), max_threads_(max_threads), idle_exit_(idle_exit) {}

  void submit(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mu_);
    queue_.push_back(std::move(fn));
    // Enough idle threads for every queued job: wake one. Otherwise grow while we may.
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
      cv_.notify_one();
      return;
    }
    {
      ++threads_;
      lock.unlock();
      if (spawn_detached([this] { run(); })) return;
      lock.lock();
      --threads_;
      // With no thread at all the job would never run; that is the one unrecoverable case.
      if (threads_ == 0) {
        std::fprintf(stderr, "vantrel task runtime: failed to spawn thread for the %s pool\n", name_);
        std::abort();
      }
    }
  }

 private:
  void run() {
    set_current_thread_name(name_);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = idle_exit_.count() == 0 ? (cv_.wait(lock), true)
                                            : cv_.wait_for(lock, idle_exit_) == std::cv_status::no_timeout;
        --idle_;
        if (!woke && queue_.empty()) {
          --threads_;
          return;
        }
      }
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const char* name_;
  const std::size_t max_threads_;
  const std::chrono::seconds idle_exit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0, idle_ = 0;
};

// Leaked on purpose: worker threads may still run while the process exits.
Pool& workers() {
  static Pool* p = new Pool("vantrel-worker", std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8),
                            std::chrono::seconds(0));
  return *p;
}

Pool& blocking() {
  static Pool* p = new Pool("vantrel-blocking", 64, std::chrono::seconds(10));
  return *p;
}

// One thread each, so the jobs of a lane run one at a time in the order they were given.
Pool& lane(Lane which) {
  static Pool* store = new Pool("vantrel-store", 1, std::chrono::seconds(10));
  static Pool* calls = new Pool("vantrel-calls", 1, std::chrono::seconds(10));
  return which == Lane::Store ? *store : *calls;
}

}  // namespace

void spawn_in_order(Lane which, std::function<void()> fn) { lane(which).submit(std::move(fn)); }
void spawn_task(std::function<void()> fn) { workers().submit(std::move(fn)); }
void spawn_blocking(std::function<void()> fn) { blocking().submit(std::move(fn)); }

}  // namespace vantrel::platform
