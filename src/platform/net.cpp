/*
 * Opens listening and connected TCP sockets and moves bytes over them against an absolute
 * deadline. Listener and Connection each own one descriptor, with -1 meaning none, and hand it on
 * by move. The read and write functions take a bare descriptor and share wait_for, which polls
 * until the socket is ready or the deadline passes. Their socket calls don't block, even on a
 * blocking socket, so the time goes into that wait. Failures come back as the system's words,
 * except from accept_connection, which answers errno.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace vantrel::platform {

Listener& Listener::operator=(Listener&& o) noexcept {
  // Without this check a self-move would close the very socket it is meant to keep.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() { close(); }

void Listener::close() {
  close_descriptor(fd_);
  fd_ = -1;
}

// Asks the socket itself, so a listener bound to port 0 learns which port the system picked.
Result<std::uint16_t, std::string> Listener::local_port() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return err(fs_error(errno).text);
  if (ss.ss_family == AF_INET) return static_cast<std::uint16_t>(ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port));
  if (ss.ss_family == AF_INET6) return static_cast<std::uint16_t>(ntohs(reinterpret_cast<sockaddr_in6&>(ss).sin6_port));
  return err(std::string("the socket is not an internet socket"));
}

Result<Listener, std::string> listen_tcp(const std::string& host, std::uint16_t port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    return err("\"" + host + "\" is not a numeric address");
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(fs_error(errno).text);
  // From here the Listener owns the descriptor, so the error returns below close it.
  Listener l(fd);
  // Connections this side closed linger in TIME_WAIT on the port for a minute; without this a
  // server started again at once (the Desktop-AI server after an app restart) could not bind.
  // Linux still refuses a second listener on the same port.
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return err(fs_error(errno).text);
  if (::listen(fd, 128) != 0) return err(fs_error(errno).text);
  return l;
}

}  // namespace vantrel::platform

namespace vantrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

int wait_ms(Deadline deadline) {
  // Rounded up, so a wait never ends before its deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // One poll lasts at most 60000 ms, which keeps the value within an int; wait_for then works out
  // the rest anew. With 90 s left it polls for 60 s, then for about 30 s.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// Waits for `events` until the deadline: 1 ready, 0 timed out, -1 failed (errno set).
int wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    const int ms = wait_ms(deadline);
    // A deadline already past counts as a timeout without polling, even if the socket is ready.
    if (ms == 0) return 0;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 1) return 1;
  }
}

std::string timed_out() { return fs_error(ETIMEDOUT).text; }

}  // namespace

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  close_descriptor(fd_);
  fd_ = -1;
}

int Connection::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  // Only O_NONBLOCK changes; the other status flags are written back as they were read.
  return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// The qualified name reaches the free function; a plain call would find this member instead.
bool Connection::set_blocking(bool blocking) { return platform::set_blocking(fd_, blocking); }

Result<Connection, std::string> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
  // Non-blocking from the start, so connect returns at once and the wait below can hold it to the
  // limit.
  Connection c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!c.open()) return err(fs_error(errno).text);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return err(fs_error(errno).text);
    const int ready = wait_for(c.fd(), POLLOUT, Clock::now() + limit);
    if (ready == 0) return err(timed_out());
    if (ready < 0) return err(fs_error(errno).text);
    // A failed connect also makes the socket ready, so readiness alone proves nothing; SO_ERROR
    // holds the actual outcome, 0 when connected.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(c.fd(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return err(fs_error(errno).text);
    if (so_error != 0) return err(fs_error(so_error).text);
  }
  if (!c.set_blocking(true)) return err(fs_error(errno).text);
  return c;
}

// A count of 0 means the peer ended the stream, so size must not be 0, or an empty read would look
// the same.
Result<std::size_t, std::string> read_some(int fd, char* buf, std::size_t size, Deadline deadline) {
  for (;;) {
    const int ready = wait_for(fd, POLLIN, deadline);
    if (ready == 0) return err(timed_out());
    if (ready < 0) return err(fs_error(errno).text);
    const ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    // Readiness can be gone by the time recv runs; the loop then waits again for what is left of
    // the deadline.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return err(fs_error(errno).text);
  }
}

// Sends first and waits only when the socket takes no more, so bytes that fit at once go out even
// after the deadline. On failure a part may already have been sent, and the caller is not told how
// much.
Result<Unit, std::string> write_all(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return err(fs_error(errno).text);
    const int ready = wait_for(fd, POLLOUT, deadline);
    if (ready == 0) return err(timed_out());
    if (ready < 0) return err(fs_error(errno).text);
  }
  return Unit{};
}

Result<ReadToEnd, std::string> read_to_end(int fd, std::size_t cap, Deadline deadline) {
  ReadToEnd out;
  char chunk[16384];
  for (;;) {
    auto n = read_some(fd, chunk, sizeof chunk, deadline);
    if (!n.ok()) return err(std::move(n).error());
    if (n.value() == 0) return out;
    // Cannot wrap, because bytes never grows past cap. With a cap of 20000 and reads of 16384 and
    // 5000, room is 3616 at the second, so 3616 bytes are kept and complete turns false. A stream
    // of exactly cap bytes stays complete, since the next read gives 0.
    const std::size_t room = cap - out.bytes.size();
    if (n.value() > room) {
      out.bytes.append(chunk, room);
      out.complete = false;
      return out;
    }
    out.bytes.append(chunk, n.value());
  }
}

Result<Connection, int> accept_connection(const Listener& listener) {
  const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return err(errno);
  return Connection(fd);
}

}  // namespace vantrel::platform
