#include "net/http_port.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace vantrel {

namespace {

using platform::Instant;

// A connection whose head has not ended yet.
struct Waiting {
  platform::Connection conn;
  std::string head;
  Instant arrived;
  Instant last_byte;
};

// Accepted in one round at most, so the heads already waiting are read between bursts.
constexpr int kAcceptsPerRound = 64;

// A short answer written without waiting (it fits the socket's buffer), then the connection ends.
// What the peer sent beyond the head is never read.
void answer_and_close(platform::Connection conn, const std::string& reply) {
  if (!reply.empty()) (void)::send(conn.fd(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(conn.fd(), SHUT_WR);
}

std::string unreadable(const HttpPortRules& rules, HttpReadFault fault, const std::string& why) {
  return rules.unreadable ? rules.unreadable(fault, why) : std::string();
}

// Takes what the peer sent, up to the end of its head and never past it: the bytes are looked at
// first and only the head's are taken off the socket. Answers whether the connection is still
// worth waiting on; `done` is set once the head has ended.
enum class HeadStep { Waiting, Ended, Closed, TooLarge };
HeadStep read_head_bytes(Waiting& w, std::size_t max_head) {
  char chunk[4096];
  const std::size_t room = max_head + 4 - std::min(w.head.size(), max_head + 4);
  if (room == 0) return HeadStep::TooLarge;
  const ssize_t seen = ::recv(w.conn.fd(), chunk, std::min(room, sizeof chunk), MSG_PEEK | MSG_DONTWAIT);
  if (seen < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HeadStep::Waiting : HeadStep::Closed;
  if (seen == 0) return HeadStep::Closed;
  // The end may straddle what was taken before and what is seen now.
  const std::size_t keep = std::min<std::size_t>(w.head.size(), 3);
  const std::string window = w.head.substr(w.head.size() - keep) + std::string(chunk, static_cast<std::size_t>(seen));
  const std::size_t end = http_head_end(window);
  const std::size_t take = end == std::string::npos ? static_cast<std::size_t>(seen) : end - keep;
  const ssize_t got = ::recv(w.conn.fd(), chunk, take, MSG_DONTWAIT);
  if (got <= 0) return got == 0 ? HeadStep::Closed : HeadStep::Waiting;
  w.head.append(chunk, static_cast<std::size_t>(got));
  w.last_byte = platform::now();
  if (end != std::string::npos && static_cast<std::size_t>(got) == take) return HeadStep::Ended;
  return w.head.size() > max_head ? HeadStep::TooLarge : HeadStep::Waiting;
}

// The head has ended: the port decides, and an admitted request goes to a thread of its own.
void decide(Waiting w, const std::shared_ptr<const HttpPortRules>& rules) {
  auto request = std::make_shared<HttpRequest>(parse_http_head(w.head));
  HttpAdmission admission = rules->admit(*request);
  if (admission.refusal) return answer_and_close(std::move(w.conn), *admission.refusal);
  // A body of no declared length (chunked) would be read without end: none is taken.
  if (request->header("transfer-encoding"))
    return answer_and_close(std::move(w.conn),
                            unreadable(*rules, HttpReadFault::BodyTooLarge, "a request body must declare its length"));
  if (request->content_length > admission.max_body)
    return answer_and_close(std::move(w.conn),
                            unreadable(*rules, HttpReadFault::BodyTooLarge, "request body too large"));
  const Instant deadline = w.arrived + rules->reads.whole_request;
  hand_off_connection(
      std::move(w.conn), *rules->served, rules->busy,
      [rules, request, deadline, max_body = admission.max_body, serve = std::move(admission.serve)](int fd) {
        SocketStream stream(fd, rules->write_limit);
        HttpReadFault fault{};
        auto body = read_http_body(stream, *request, max_body, rules->reads, deadline, &fault);
        if (!body.ok()) {
          const std::string reply = unreadable(*rules, fault, body.error());
          if (!reply.empty()) (void)stream.write(reply);
          return;
        }
        serve(stream, *request);
      });
}

int wait_ms(Instant until, Instant now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 60000));
}

// Ends the heads that took too long: between two bytes, or in all. The time the next of the
// others runs out.
Instant drop_late_heads(std::deque<Waiting>& waiting, const HttpPortRules& r, Instant now,
                        const std::string& idle_text) {
  Instant next = now + std::chrono::seconds(60);
  std::deque<Waiting> still;
  const auto head_time = std::min(r.head_time, r.reads.whole_request);
  for (Waiting& w : waiting) {
    const Instant whole = w.arrived + head_time, idle = w.last_byte + r.reads.per_read;
    if (now >= whole || now >= idle) {
      const bool whole_first = whole <= idle;
      answer_and_close(std::move(w.conn),
                       unreadable(r, HttpReadFault::Unreadable, whole_first ? too_slow_text(head_time) : idle_text));
      continue;
    }
    next = std::min({next, whole, idle});
    still.push_back(std::move(w));
  }
  waiting = std::move(still);
  return next;
}

// Reads the heads that poll found something on (`fds[i + 1]` is `waiting[i]`'s); an ended head
// is decided, a closed or too large one answered.
void read_ready_heads(std::deque<Waiting>& waiting, const std::vector<pollfd>& fds,
                      const std::shared_ptr<const HttpPortRules>& rules) {
  const HttpPortRules& r = *rules;
  std::deque<Waiting> still;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    Waiting& w = waiting[i];
    if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
      still.push_back(std::move(w));
      continue;
    }
    switch (read_head_bytes(w, r.reads.max_header_bytes)) {
      case HeadStep::Waiting: still.push_back(std::move(w)); break;
      case HeadStep::Ended: decide(std::move(w), rules); break;
      case HeadStep::Closed:
        answer_and_close(std::move(w.conn), unreadable(r, HttpReadFault::Closed, "invalid HTTP request"));
        break;
      case HeadStep::TooLarge:
        answer_and_close(std::move(w.conn), unreadable(r, HttpReadFault::HeadTooLarge, "request header too large"));
        break;
    }
  }
  waiting = std::move(still);
}

enum class Accepting { Go, Stop };

// Takes the connections the listener holds, a round's worth at most; `Stop` once the listener
// is shut down or gone.
Accepting accept_waiting(const platform::Listener& listener, std::deque<Waiting>& waiting, const HttpPortRules& r) {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    auto conn = platform::accept_connection(listener);
    if (conn.ok()) {
      // The oldest that still owes its head makes room: a flood of silent connections pushes
      // out only its own.
      if (waiting.size() >= r.max_waiting) waiting.pop_front();
      const Instant at = platform::now();
      waiting.push_back(Waiting{std::move(conn).value(), {}, at, at});
      continue;
    }
    const int e = conn.error();
    if (e == EAGAIN || e == EWOULDBLOCK) return Accepting::Go;
    if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      // Out of descriptors for now: the oldest waiting connection makes room, else the peer
      // waits in the queue a little.
      if (!waiting.empty())
        waiting.pop_front();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return Accepting::Go;
    }
    return Accepting::Stop;
  }
  return Accepting::Go;
}

}  // namespace

void serve_http_port(const platform::Listener& listener, std::shared_ptr<const HttpPortRules> rules) {
  // The accepting thread waits in poll; accepting must then never block.
  if (!platform::set_blocking(listener.fd(), false)) return;
  const std::string idle_text = platform::fs_error(ETIMEDOUT).text;
  std::deque<Waiting> waiting;  // oldest first
  std::vector<pollfd> fds;
  for (;;) {
    const Instant now = platform::now();
    const Instant next = drop_late_heads(waiting, *rules, now, idle_text);
    fds.assign(1, pollfd{listener.fd(), POLLIN, 0});
    for (const Waiting& w : waiting) fds.push_back(pollfd{w.conn.fd(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), wait_ms(next, now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Heads first, so no connection is pushed out by one accepted after it in this round.
    read_ready_heads(waiting, fds, rules);
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (accept_waiting(listener, waiting, *rules) == Accepting::Stop) return;
  }
}

}  // namespace vantrel
