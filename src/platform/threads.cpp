/*
 * Starts threads and turns a refused start into false instead of an exception. Detached and
 * joinable threads take ownership of their function, while the one with a chosen stack borrows it,
 * since its starter waits for the end. Names live twice: whole in a thread-local string, which is
 * asked first, and cut to 15 bytes in the kernel.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace vantrel::platform {

bool spawn_detached(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool JoinableThread::start(std::function<void()> fn) {
  // A thread that has ended still counts as joinable, so `join` must come before a second `start`.
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread(std::move(fn));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void JoinableThread::join() {
  // A thread that joined itself would wait for its own end.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

JoinableThread::~JoinableThread() {
  join();
  // Destroying a std::thread that is still joinable terminates the process.
  if (thread_.joinable()) thread_.detach();
}

namespace {

void* run_boxed(void* arg) {
  // The pointer is to the starter's own object, which outlives this call because the starter is
  // blocked in pthread_join.
  auto* fn = static_cast<const std::function<void()>*>(arg);
  (*fn)();
  return nullptr;
}

// The process's own name, which every thread inherits until it is named.
std::string process_comm() {
  char buf[64] = {};
  FILE* f = std::fopen("/proc/self/comm", "re");
  if (!f) return "";
  if (!std::fgets(buf, sizeof buf, f)) buf[0] = '\0';
  std::fclose(f);
  std::string s = buf;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // Fails for a size below the system's minimum, and then no thread is created.
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t t{};
  if (ok) ok = pthread_create(&t, &attr, run_boxed, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(t, nullptr);
  return true;
}

namespace {
// The whole name a thread gave itself; the system keeps only 15 bytes of it.
thread_local std::string t_own_name;
}  // namespace

std::string current_thread_name() {
  if (!t_own_name.empty()) return t_own_name;
  char buf[32] = {};
  if (prctl(PR_GET_NAME, buf, 0, 0, 0) != 0) buf[0] = '\0';
  std::string name = buf;
  const bool is_main = ::syscall(SYS_gettid) == ::getpid();
  // A thread that still carries the process's name was never given one of its own.
  const bool own = !name.empty() && name != process_comm();
  if (is_main) return own ? name : "main";
  return own ? name : "unnamed";
}

void set_current_thread_name(const std::string& name) {
  t_own_name = name;
  std::string cut = name.substr(0, 15);
  prctl(PR_SET_NAME, cut.c_str(), 0, 0, 0);
}

}  // namespace vantrel::platform
