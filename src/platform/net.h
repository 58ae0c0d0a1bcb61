#pragma once
// Listening TCP sockets. Every socket is close-on-exec, so agent programs never inherit one.
#include <cstdint>
#include <string>

#include "result.h"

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

}  // namespace vantrel::platform
