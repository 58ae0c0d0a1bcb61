#pragma once
// Listening TCP sockets. Every socket is close-on-exec, so agent programs never inherit one.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/clock.h"

namespace vantrel::platform {

// Owns one listening socket; closes it when destroyed.
class Listener {
 public:
  Listener() = default;
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Listener& operator=(Listener&& o) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close();
  // The local port the system gave the socket, or the system's words for the failure.
  Result<std::uint16_t, std::string> local_port() const;

 private:
  int fd_ = -1;
};

// Binds and listens on a numeric IPv4 or IPv6 address. Answers the system's words on failure.
Result<Listener, std::string> listen_tcp(const std::string& host, std::uint16_t port);

// One connected TCP socket; closes it when destroyed. Every wait on it is bounded: reads and
// writes take a deadline, and no call blocks past it. Writes never raise SIGPIPE.
class Connection {
 public:
  Connection() = default;
  explicit Connection(int fd) : fd_(fd) {}
  Connection(Connection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close();
  // Gives up ownership: the caller closes the descriptor.
  int release();
  // Switches the socket between blocking and non-blocking mode; false on failure.
  bool set_blocking(bool blocking);

 private:
  int fd_ = -1;
};

using Deadline = Instant;

// Switches a socket between blocking and non-blocking mode; false on failure.
bool set_blocking(int fd, bool blocking);

// Connects to 127.0.0.1 at `port` within `limit`; answers the system's words on failure.
Result<Connection, std::string> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit);

// Reads some bytes before the deadline: the count (0 at the peer's end), or the system's words
// ("Connection timed out" when the deadline passed first).
Result<std::size_t, std::string> read_some(int fd, char* buf, std::size_t size, Deadline deadline);

// Writes every byte before the deadline, or answers the system's words.
Result<Unit, std::string> write_all(int fd, std::string_view bytes, Deadline deadline);

// Reads until the peer closes, at most `cap` bytes: more than that answers nothing in
// `complete` (the first `cap` bytes are kept). Each read waits until `deadline` at most.
struct ReadToEnd {
  std::string bytes;
  bool complete = true;  // false: the peer sent more than the cap
};
Result<ReadToEnd, std::string> read_to_end(int fd, std::size_t cap, Deadline deadline);

// Accepts one waiting connection (close-on-exec); the system's errno on failure.
Result<Connection, int> accept_connection(const Listener& listener);

}  // namespace vantrel::platform
