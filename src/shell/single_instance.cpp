// Single-instance guard over an abstract Unix socket. See single_instance.h for the why.
#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "common/json_read.h"
#include "host/app.h"
#include "platform/atomic.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/threads.h"

namespace vantrel::shell {
namespace {

constexpr std::string_view kMagic = "vantrel-handover 1\n";
constexpr std::string_view kAck = "ok\n";
constexpr int kBindAttempts = 20;  // a holder may be between bind and listen, or closing
constexpr auto kRetryPause = std::chrono::milliseconds(25);

// The kernel compares abstract names by their full length, zero bytes included, so `len` must stop
// at the last name byte; passing the whole structure's size would name a different socket. A
// 45-character name gives 2 + 1 + 45 = 48 on Linux. A name over 107 bytes is cut, and two names
// alike up to there would share one socket.
sockaddr_un abstract_address(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // leading NUL: the abstract namespace
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

// The kernel supplies these credentials, so the peer cannot state its own. A failed lookup counts
// as another user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// Reads until the peer ends its side, at most `cap` bytes, within the deadline.
bool read_all(int fd, std::size_t cap, platform::Instant deadline, std::string& out) {
  auto got = platform::read_to_end(fd, cap, deadline);
  if (!got.ok() || !got->complete) return false;
  out = std::move(got->bytes);
  return true;
}

bool send_all(int fd, std::string_view data, platform::Instant deadline) {
  return platform::write_all(fd, data, deadline).ok();
}

// Owns `fd` from construction on, even when start() fails. Connections are served one after
// another on a single thread, so a slow peer holds up the next for up to the read timeout.
class SocketListener final : public InstanceListener {
 public:
  SocketListener(int fd, std::function<void(Handover)> on_handover, GuardLimits limits)
      : fd_(fd), on_handover_(std::move(on_handover)), limits_(limits) {}

  // Starts the accepting thread; false when it could not start.
  bool start() {
    return thread_.start([this] { run(); });
  }

  // The descriptor is closed only after the join: closed earlier, its number could be reused while
  // run() still accepts on it. The join also means this must not run from inside `on_handover_`.
  ~SocketListener() override {
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept()
    thread_.join();
    ::close(fd_);
  }

 private:
  void run() {
    for (;;) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
          // Without a free descriptor the waiting connection stays queued and accept4 fails again
          // at once; the pause keeps the loop from spinning.
          if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        return;  // the listener was shut down
      }
      serve(conn);
      ::close(conn);
    }
  }

  void serve(int conn) {
    if (!peer_is_same_user(conn)) return;
    // One deadline covers both the read and the answer. A message that is late, too long or
    // malformed is dropped without an answer.
    const auto deadline = platform::now() + limits_.read_timeout;
    std::string message;
    Handover h;
    if (!read_all(conn, limits_.max_message, deadline, message) || !decode_handover(message, h)) return;
    // The acknowledgement follows the handler, so a slow handler delays the second launch too.
    on_handover_(std::move(h));
    send_all(conn, kAck, deadline);
  }

  int fd_;
  std::function<void(Handover)> on_handover_;
  GuardLimits limits_;
  platform::JoinableThread thread_;
};

// Done ends this launch, Retry sends the caller back to bind, and Refused leaves it without a
// guard, with `problem` filled in.
enum class Hand { Done, Retry, Refused };

Hand hand_over(const sockaddr_un& addr, socklen_t len, const Handover& mine, const GuardLimits& limits,
               std::string& problem) {
  // Non-blocking: a holder whose queue is full (frozen, or flooded) answers EAGAIN at once
  // instead of keeping this launch waiting in connect() for as long as it likes.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    problem = std::string("no socket for the handover: ") + std::strerror(errno);
    return Hand::Refused;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    // Saved first, because close() may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (e == ECONNREFUSED || e == ENOENT || e == EAGAIN) return Hand::Retry;
    problem = std::string("the running instance could not be reached: ") + std::strerror(e);
    return Hand::Refused;
  }
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    problem = "the single-instance socket is held by another user";
    return Hand::Refused;
  }
  const auto deadline = platform::now() + limits.read_timeout;
  // Once a peer of the same user is connected, the result is Done even if sending fails or no
  // answer comes. Shutting down the write side is what tells the listener the message is complete;
  // without it the listener would wait out its deadline.
  if (send_all(fd, encode_handover(mine, limits.max_message), deadline)) {
    ::shutdown(fd, SHUT_WR);
    std::string ack;
    read_all(fd, kAck.size(), deadline, ack);  // the running instance took it, or is busy: either way, done
  }
  ::close(fd);
  return Hand::Done;
}

}  // namespace

// The digest keeps the name short whatever the length of `base`: with a ten-digit uid it is 8 + 10
// + 1 + 32 = 51 bytes, well within the address. An empty base still gives a valid name.
std::string instance_socket_name(uid_t uid, const std::string& base) {
  return "vantrel-" + std::to_string(uid) + "-" + sha256_hex(base).substr(0, 32);
}

std::string encode_handover(const Handover& h, std::size_t max_message) {
  json body{{"args", json::array()}, {"cwd", h.cwd}};
  for (const auto& a : h.args) body["args"].push_back(a);
  // Arguments and folders may hold bytes that are not UTF-8; dump() would throw on them by
  // default, so they are replaced instead.
  auto text = [&] { return std::string(kMagic) + body.dump(-1, ' ', false, json::error_handler_t::replace); };
  std::string out = text();
  // The running instance does not use the arguments; what does not fit is left out.
  while (out.size() > max_message && !body["args"].empty()) {
    body["args"].erase(body["args"].size() - 1);
    out = text();
  }
  // The folder goes last. The empty frame is 39 bytes (19 of magic, 20 of JSON), so a smaller
  // limit is still exceeded.
  if (out.size() > max_message) {
    body["cwd"] = "";
    out = text();
  }
  return out;
}

bool decode_handover(const std::string& message, Handover& out) {
  if (message.compare(0, kMagic.size(), kMagic) != 0) return false;
  const std::string_view body_text = std::string_view(message).substr(kMagic.size());
  const std::optional<json> parsed = parse_json_capped(body_text, 2);
  if (!parsed || !parsed->is_object()) return false;
  const json& body = *parsed;
  const auto args = body.find("args");
  const auto cwd = body.find("cwd");
  if (args == body.end() || !args->is_array() || cwd == body.end() || !cwd->is_string()) return false;
  // Filled aside, so `out` is untouched when a later argument is refused.
  Handover h;
  for (const auto& a : *args) {
    if (!a.is_string()) return false;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  out = std::move(h);
  return true;
}

GuardOutcome claim_single_instance(const std::string& name, const Handover& mine,
                                   std::function<void(Handover)> on_handover, GuardLimits limits) {
  socklen_t len = 0;
  const sockaddr_un addr = abstract_address(name, len);
  // Starts as Unavailable, so the early returns below only need to set `problem`.
  GuardOutcome out;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      out.problem = std::string("no socket: ") + std::strerror(errno);
      return out;
    }
    // Bind is the deciding step: the kernel gives the name to one socket at a time, so of two
    // simultaneous launches one gets EADDRINUSE and turns to the handover.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      if (::listen(fd, 8) != 0) {
        out.problem = std::string("the socket would not listen: ") + std::strerror(errno);
        ::close(fd);
        return out;
      }
      // `on_handover` is moved away here, so every path from this point must return rather than
      // loop again.
      auto listener = std::make_unique<SocketListener>(fd, std::move(on_handover), limits);
      if (!listener->start()) {
        out.problem = "the single-instance listener's thread would not start";
        return out;
      }
      out.kind = GuardOutcome::Kind::First;
      out.listener = std::move(listener);
      return out;
    }
    const int e = errno;
    ::close(fd);
    if (e != EADDRINUSE) {
      out.problem = std::string("the socket name could not be bound: ") + std::strerror(e);
      return out;
    }
    switch (hand_over(addr, len, mine, limits, out.problem)) {
      case Hand::Done: out.kind = GuardOutcome::Kind::HandedOver; return out;
      case Hand::Refused: return out;
      // Binding is tried again next, so this launch takes over if the holder has gone. Twenty
      // pauses of 25 ms add up to about half a second before giving up.
      case Hand::Retry: std::this_thread::sleep_for(kRetryPause); break;
    }
  }
  out.problem = "the running instance neither answered nor let go of the socket";
  return out;
}

}  // namespace vantrel::shell
