#include "media_http.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

#include "door.h"
#include "door_http.h"
#include "media.h"
#include "platform/net.h"
#include "platform/threads.h"

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

// Media elements open a few ranges at once; more wait in the listen queue.
constexpr std::size_t kMediaConnections = 16;

const char* reason_of(int status) {
  switch (status) {
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// "/{token}/..." with the token compared as a secret, over its whole length.
bool names_token(std::string_view target, std::string_view token) {
  const std::size_t cut = target.find('/', 1);
  return !target.empty() && target[0] == '/' && cut != std::string_view::npos &&
         same_secret(target.substr(1, cut - 1), token);
}

struct MediaHttpState {
  platform::Listener listener;
  std::string token;
  MediaPortLimits limits;
  ConnectionGate gate{kMediaConnections};
};

// The bytes the first stage read ahead of the request line's end, then the socket.
class ReadAheadStream final : public HttpStream {
 public:
  ReadAheadStream(int fd, std::string ahead, std::chrono::milliseconds write_limit)
      : socket_(fd, write_limit), ahead_(std::move(ahead)) {}
  Result<std::size_t, std::string> read(char* buf, std::size_t size, platform::Deadline deadline) override {
    if (at_ < ahead_.size()) {
      const std::size_t n = std::min(size, ahead_.size() - at_);
      std::memcpy(buf, ahead_.data() + at_, n);
      at_ += n;
      return n;
    }
    return socket_.read(buf, size, deadline);
  }
  bool write(std::string_view bytes) override { return socket_.write(bytes); }

 private:
  SocketStream socket_;
  std::string ahead_;
  std::size_t at_ = 0;
};

// A connection that has not yet shown its request line.
struct Unproven {
  platform::Connection conn;
  std::string ahead;
  Clock::time_point deadline;
};

void serve_proven(AppHandle& app, const std::shared_ptr<MediaHttpState>& state, int fd, std::string ahead) {
  ReadAheadStream stream(fd, std::move(ahead), std::chrono::seconds(30));
  HttpReadLimits limits;
  limits.max_header_bytes = state->limits.max_line;
  limits.max_body_bytes = 0;  // a GET carries none
  limits.whole_request = state->limits.rest_of_request;
  limits.per_read = state->limits.rest_of_request;
  auto req = read_http_request(stream, limits);
  if (!req.ok()) return;
  const std::string* range = req->header("range");
  stream.write(media_http_reply(app, state->token, req->method(), req->target(), range ? *range : ""));
}

// The accepting thread. A connection is served only once its request line, read within the
// first-line time, names the token; until then it costs a descriptor and no thread, and
// whatever fails the line, or does not finish it in time, is closed without a word. So no
// program without the token can hold the served connections, and a flood of silent ones only
// pushes its own oldest out.
void accept_loop(AppHandle& app, const std::shared_ptr<MediaHttpState>& state) {
  platform::set_current_thread_name("media-http");
  const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::deque<Unproven> waiting;
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    while (!waiting.empty() && waiting.front().deadline <= now) waiting.pop_front();  // oldest first: same time limit
    fds.assign(1, pollfd{state->listener.fd(), POLLIN, 0});
    for (const Unproven& u : waiting) fds.push_back(pollfd{u.conn.fd(), POLLIN, 0});
    const int wait_ms =
        waiting.empty()
            ? -1
            : std::max(1, static_cast<int>(
                              std::chrono::ceil<std::chrono::milliseconds>(waiting.front().deadline - now).count()));
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Lines first, so a connection is never pushed out by one accepted after it in this round.
    std::deque<Unproven> still;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Unproven& u = waiting[i];
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
        still.push_back(std::move(u));
        continue;
      }
      char chunk[2048];
      const std::size_t room = state->limits.max_line - std::min(u.ahead.size(), state->limits.max_line);
      const ssize_t n = ::recv(u.conn.fd(), chunk, std::min(room, sizeof chunk), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        still.push_back(std::move(u));
        continue;
      }
      if (n <= 0) continue;  // gone, or a line longer than any the page sends
      u.ahead.append(chunk, static_cast<std::size_t>(n));
      const std::size_t end = u.ahead.find('\n');
      if (end == std::string::npos) {
        if (u.ahead.size() < state->limits.max_line) still.push_back(std::move(u));
        continue;
      }
      if (!request_line_names_token(std::string_view(u.ahead).substr(0, end), state->token)) continue;
      hand_off_connection(std::move(u.conn), state->gate, busy,
                          [state, &app, ahead = std::move(u.ahead)](int fd) { serve_proven(app, state, fd, ahead); });
    }
    waiting = std::move(still);
    if (fds[0].revents & POLLIN) {
      auto conn = platform::accept_connection(state->listener);
      if (conn.ok()) {
        if (waiting.size() >= state->limits.max_unproven) waiting.pop_front();
        waiting.push_back(Unproven{std::move(conn).value(), {}, Clock::now() + state->limits.first_line});
      } else if (conn.error() == EMFILE || conn.error() == ENFILE || conn.error() == ENOBUFS ||
                 conn.error() == ENOMEM) {
        // Out of descriptors: the oldest unproven connection makes room, else wait a little.
        if (!waiting.empty())
          waiting.pop_front();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } else if (conn.error() != EINTR && conn.error() != ECONNABORTED && conn.error() != EPROTO &&
                 conn.error() != EAGAIN) {
        return;
      }
    }
  }
}

}  // namespace

bool request_line_names_token(std::string_view line, std::string_view token) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t method_end = line.find(' ');
  if (method_end == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, method_end);
  if (method != "GET" && method != "OPTIONS") return false;
  std::string_view rest = line.substr(method_end + 1);
  const std::size_t target_end = rest.find(' ');
  if (target_end == std::string_view::npos || rest.substr(target_end + 1).rfind("HTTP/1.", 0) != 0) return false;
  return names_token(rest.substr(0, target_end), token);
}

std::string media_http_reply(AppHandle& app, const std::string& token, const std::string& method,
                             const std::string& target, const std::string& range) {
  AssetReply r;
  if (!names_token(target, token)) {
    r.status = 404;
  } else {
    r = serve_asset_request(app, method, "vanasset://localhost/" + target.substr(target.find('/', 1) + 1), range);
  }
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_of(r.status) + "\r\n";
  if (!r.mime.empty()) out += "Content-Type: " + r.mime + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : r.headers) {
    out += name + ": " + value + "\r\n";
    has_length = has_length || name == "Content-Length";
  }
  if (!has_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out.append(r.body.begin(), r.body.end());
  return out;
}

std::string with_media_origin(const std::string& policy, const std::string& stream_base) {
  return with_loopback_origin(policy, "media-src ", stream_base);
}

std::string with_loopback_origin(const std::string& policy, const std::string& directive, const std::string& base) {
  if (base.empty()) return policy;
  const std::size_t path = base.find('/', base.find("//") + 2);
  const std::string origin = base.substr(0, path);
  std::string out = policy;
  const std::size_t at = out.find(directive);
  if (at == std::string::npos) return out;
  out.insert(at + directive.size(), origin + " ");
  return out;
}

std::optional<std::string> start_media_http(AppHandle& app, const MediaPortLimits& limits) {
  auto bound = bind_loopback("127.0.0.1", 0);
  if (!bound.ok()) return std::nullopt;
  auto port = bound.value().local_port();
  if (!port.ok()) return std::nullopt;
  auto state = std::make_shared<MediaHttpState>();
  state->listener = std::move(bound).value();
  state->token = make_token("media");
  state->limits = limits;
  // The accepting thread waits in poll; accepting must then never block.
  if (!platform::set_blocking(state->listener.fd(), false)) return std::nullopt;
  const std::string base = "http://127.0.0.1:" + std::to_string(port.value()) + "/" + state->token + "/";
  if (!platform::spawn_detached([state, &app] { accept_loop(app, state); })) return std::nullopt;
  return base;
}

}  // namespace vantrel
