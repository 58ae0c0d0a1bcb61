#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/tasks.h"

using namespace vantrel::platform;

namespace {

// Runs `n` jobs through `spawn` that each wait until all of them started (so they must run at
// the same time), and answers how many finished in time.
template <class Spawn>
int run_together(Spawn spawn, int n) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, finished = 0;
  for (int i = 0; i < n; ++i)
    spawn([&] {
      std::unique_lock<std::mutex> lock(mu);
      ++started;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return started == n; });
      ++finished;
      cv.notify_all();
    });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished == n; });
  return started == n ? finished : -started;
}

}  // namespace

TEST(Tasks, WorkersRunJobsSideBySideOffTheCallersThread) {
  EXPECT_EQ(run_together([](std::function<void()> f) { spawn_task(std::move(f)); }, 2), 2);
  std::atomic<bool> other{false};
  std::atomic<bool> done{false};
  const auto me = std::this_thread::get_id();
  spawn_task([&] {
    other = std::this_thread::get_id() != me;
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done && other);
}

TEST(Tasks, TheBlockingPoolGrowsForLongWork) {
  EXPECT_EQ(run_together([](std::function<void()> f) { spawn_blocking(std::move(f)); }, 16), 16);
}

TEST(Tasks, ManyShortJobsAllRun) {
  std::atomic<int> count{0};
  for (int i = 0; i < 1000; ++i) spawn_task([&] { ++count; });
  for (int i = 0; i < 500 && count < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(count.load(), 1000);
}
