#pragma once
// One thread watching several descriptors at once: readiness with one deadline, a waker other
// threads ring (an eventfd), and reads and writes that never wait.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace vantrel::platform {

struct PollItem {
  int fd = -1;  // ignored when negative
  bool want_read = false, want_write = false;
  bool readable = false, writable = false, hung_up = false;  // set by wait_for_any
};

// Waits until one item is ready or the deadline passed (none: no deadline); false when the
// system refused the wait.
bool wait_for_any(std::vector<PollItem>& items, std::optional<Instant> deadline);

// Rung from any thread; read by the watching one.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void wake();
  void drain();

 private:
  int fd_ = -1;
};

bool set_nonblocking(int fd);

// What one read or write without waiting did: bytes moved, 0 with `ended` at the end of the
// stream (or a broken pipe), 0 without it when nothing could move now.
struct IoStep {
  std::size_t bytes = 0;
  bool ended = false;
};
IoStep read_now(int fd, char* buf, std::size_t size);
IoStep write_now(int fd, std::string_view bytes);

}  // namespace vantrel::platform
