/*
 * Waits on several descriptors at once and does single reads and writes that suit such a loop.
 * wait_for_any marks which items are ready, read_now and write_now then move what they can, and a
 * Waker lets other code interrupt the wait through an eventfd.
 */
#include "platform/poll.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace vantrel::platform {

bool wait_for_any(std::vector<PollItem>& items, std::optional<Instant> deadline) {
  std::vector<pollfd> fds;
  fds.reserve(items.size());
  for (PollItem& i : items) {
    i.readable = i.writable = i.hung_up = false;
    fds.push_back({i.fd, static_cast<short>((i.want_read ? POLLIN : 0) | (i.want_write ? POLLOUT : 0)), 0});
  }
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now()).count();
      // The wait is capped at 1000000 ms and not resumed, so with 30 minutes left it returns true
      // after about 17 with no flag set. True therefore does not prove that the deadline passed.
      timeout = left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<int>(left);
    }
    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    break;
  }
  for (std::size_t k = 0; k < items.size(); ++k) {
    const short ev = fds[k].revents;
    // Hang-ups and errors count as readable, so a reader goes on to meet the end or the error in
    // its read.
    items[k].readable = (ev & (POLLIN | POLLHUP | POLLERR)) != 0 && items[k].want_read;
    items[k].writable = (ev & (POLLOUT | POLLERR)) != 0 && items[k].want_write;
    items[k].hung_up = (ev & (POLLHUP | POLLERR)) != 0;
  }
  return true;
}

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}
void Waker::wake() {
  const std::uint64_t one = 1;
  ssize_t n = ::write(fd_, &one, sizeof one);
  (void)n;  // a full counter already wakes the reader
}
// One read resets the counter to zero, however many wakes came before; with none pending it
// returns at once.
void Waker::drain() {
  std::uint64_t v;
  ssize_t n = ::read(fd_, &v, sizeof v);
  (void)n;
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

IoStep read_now(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n > 0) return {static_cast<std::size_t>(n), false};
    if (n == 0) return {0, true};
    if (errno == EINTR) continue;
    // The second value is true when the stream is over or broken, and false when there is merely
    // nothing to read yet.
    return {0, errno != EAGAIN && errno != EWOULDBLOCK};
  }
}

IoStep write_now(int fd, std::string_view bytes) {
  // A reader that went away must not end this process: SIGPIPE is held back for this thread
  // during the write, and one it raised is taken before the mask is restored.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  IoStep step;
  for (;;) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      step = {static_cast<std::size_t>(n), false};
      break;
    }
    if (errno == EINTR) continue;
    step = {0, errno != EAGAIN && errno != EWOULDBLOCK};
    if (errno == EPIPE) {
      // A zero timeout takes a pending SIGPIPE without waiting for one.
      const timespec none{0, 0};
      while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return step;
}

}  // namespace vantrel::platform
