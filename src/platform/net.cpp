#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace vantrel::platform {

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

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
  Listener l(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return err(fs_error(errno).text);
  if (::listen(fd, 128) != 0) return err(fs_error(errno).text);
  return l;
}

}  // namespace vantrel::platform
