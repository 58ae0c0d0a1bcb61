/*
 * Exercises the task pools and JoinableThread with real threads. Jobs report back through counters
 * and flags on the test's own stack, and the test waits for them with a time limit, so a lost job
 * shows up as a failed expectation. The last test orders two threads with a mutex instead.
 */
#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/threads.h"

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
      // Waiting lets go of mu, so other jobs can enter and count themselves; the last to start
      // finds the condition already true and goes straight on.
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return started == n; });
      ++finished;
      cv.notify_all();
    });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished == n; });
  // With n = 16, three starts give -3, and 16 starts with 15 finishes give 15; neither equals n.
  return started == n ? finished : -started;
}

}  // namespace

TEST(Tasks, WorkersRunJobsSideBySideOffTheCallersThread) {
  EXPECT_EQ(run_together([](std::function<void()> f) { spawn_task(std::move(f)); }, 2), 2);
  std::atomic<bool> other{false};
  std::atomic<bool> done{false};
  const auto me = std::this_thread::get_id();
  spawn_task([&] {
    // Set before done, so a caller that sees done also sees the final value.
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

TEST(Threads, AJoinableThreadIsWaitedForAndMayBeDroppedOnItsOwnThread) {
  std::atomic<bool> ran{false};
  {
    JoinableThread t;
    ASSERT_TRUE(t.start([&] {
      // Keeps ran false long enough that a destructor which did not wait would be noticed.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ran = true;
    }));
    EXPECT_FALSE(t.start([] {})) << "one thread per owner";
  }
  EXPECT_TRUE(ran) << "the owner waited for its thread";

  // The last owner let go on the thread itself: the thread is let go, not waited for by itself.
  auto owner = std::make_shared<JoinableThread>();
  std::promise<void> dropped;
  std::mutex mu;
  // Taken before the thread starts and held past owner.reset(), so keep.reset() can only come
  // second.
  std::unique_lock<std::mutex> hold(mu);
  ASSERT_TRUE(owner->start([keep = owner, &mu, &dropped]() mutable {
    std::lock_guard<std::mutex> wait_for_start(mu);
    keep.reset();
    dropped.set_value();
  }));
  owner.reset();
  hold.unlock();
  dropped.get_future().wait();
}
