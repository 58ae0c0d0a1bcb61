#include "loopback_http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/threads.h"

namespace vantrel::tools {

namespace {

using Clock = std::chrono::steady_clock;

bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// Reads some bytes before the deadline: the count, 0 at the peer's end, -1 on failure or time-out.
ssize_t read_some(int fd, char* buf, std::size_t size, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int wait = remaining_ms(deadline);
    if (wait == 0) return -1;
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    const ssize_t n = ::recv(fd, buf, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}

bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int wait = remaining_ms(deadline);
    if (wait == 0) return false;
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string head_text(int status, const std::string& content_type, const HttpHeaders& headers,
                      std::optional<std::size_t> length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + http_reason(status) + "\r\n";
  out += "Content-Type: " + content_type + "\r\n";
  if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
  out += "Connection: close\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  return out;
}

// The request's head: nothing (and the status to refuse with) when it is not one we take.
struct Head {
  HttpRequest request;
  std::size_t content_length = 0;
};

Result<Head, int> parse_head(std::string_view text) {
  Head head;
  const std::size_t line_end = text.find("\r\n");
  const std::string_view line = text.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return err(400);
  head.request.method = std::string(line.substr(0, sp1));
  head.request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return err(505);
  if (head.request.method.empty() || head.request.target.empty() || head.request.target.front() != '/') return err(400);
  const std::size_t q = head.request.target.find('?');
  head.request.path = head.request.target.substr(0, q);
  if (q != std::string::npos) head.request.query = head.request.target.substr(q + 1);

  std::optional<std::size_t> length;
  std::size_t at = line_end + 2;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    const std::string_view h = text.substr(at, end - at);
    at = end == std::string_view::npos ? text.size() : end + 2;
    if (h.empty()) break;
    const std::size_t colon = h.find(':');
    if (colon == 0 || colon == std::string_view::npos || h.front() == ' ' || h.front() == '\t') return err(400);
    const std::string_view name = h.substr(0, colon), value = trim_ows(h.substr(colon + 1));
    if (name.find_first_of(" \t") != std::string_view::npos) return err(400);
    if (same_ascii_name(name, "Transfer-Encoding")) return err(501);
    if (same_ascii_name(name, "Content-Length")) {
      if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string_view::npos)
        return err(400);
      const std::size_t n = std::stoull(std::string(value));
      if (length && *length != n) return err(400);
      length = n;
    }
    head.request.headers.emplace_back(std::string(name), std::string(value));
  }
  head.content_length = length.value_or(0);
  return head;
}

}  // namespace

const char* http_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 421: return "Misdirected Request";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_ascii_name(n, name)) return std::string_view(v);
  return std::nullopt;
}

bool HttpExchange::send(const HttpResponse& r) {
  if (answered_) return false;
  answered_ = true;
  const std::string head = head_text(r.status, r.content_type, r.headers, r.body.size());
  return write_all(fd_, head_only_ ? head : head + r.body, write_timeout_);
}

bool HttpExchange::open_stream(int status, const std::string& content_type, const HttpHeaders& headers) {
  if (answered_) return false;
  answered_ = true;
  return write_all(fd_, head_text(status, content_type, headers, std::nullopt), write_timeout_);
}

bool HttpExchange::write(std::string_view bytes) { return write_all(fd_, bytes, write_timeout_); }

Result<std::uint16_t, std::string> LoopbackHttpServer::start(std::uint16_t port) {
  auto l = platform::listen_tcp("127.0.0.1", port);
  if (!l.ok()) return err(l.error());
  listener_ = std::move(l).value();
  auto bound = listener_.local_port();
  if (!bound.ok()) return err(bound.error());
  if (!platform::spawn_detached([this] { accept_loop(); }))
    return err(std::string("the accepting thread would not start"));
  return bound.value();
}

void LoopbackHttpServer::accept_loop() {
  platform::set_current_thread_name("http-accept");
  for (;;) {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
          errno == ENOMEM) {
        if (errno != EINTR && errno != ECONNABORTED) ::usleep(50 * 1000);
        continue;
      }
      return;
    }
    if (connections_.fetch_add(1) >= limits_.max_connections) {
      connections_.fetch_sub(1);
      HttpExchange(fd, limits_.write_timeout).send({503, "text/plain; charset=utf-8", {}, "too many connections"});
      ::close(fd);
      continue;
    }
    if (!platform::spawn_detached([this, fd] {
          serve(fd);
          ::close(fd);
          connections_.fetch_sub(1);
        })) {
      ::close(fd);
      connections_.fetch_sub(1);
    }
  }
}

void LoopbackHttpServer::serve(int fd) {
  HttpExchange exchange(fd, limits_.write_timeout);
  const Clock::time_point deadline = Clock::now() + limits_.read_timeout;
  auto refuse = [&](int status, const char* why) { exchange.send({status, "text/plain; charset=utf-8", {}, why}); };

  std::string buf;
  std::size_t head_end = std::string::npos;
  char chunk[16384];
  while (head_end == std::string::npos) {
    const ssize_t n = read_some(fd, chunk, sizeof chunk, deadline);
    if (n < 0) return refuse(408, "the request did not arrive in time");
    if (n == 0) return;
    buf.append(chunk, static_cast<std::size_t>(n));
    head_end = buf.find("\r\n\r\n");
    const std::size_t head_size = head_end == std::string::npos ? buf.size() : head_end + 4;
    if (head_size > limits_.max_header_bytes) return refuse(431, "the request's head is too large");
  }
  auto head = parse_head(std::string_view(buf).substr(0, head_end + 2));
  if (!head.ok()) return refuse(head.error(), "the request is not one this host takes");
  if (head->content_length > limits_.max_body_bytes) return refuse(413, "the request's body is too large");
  HttpRequest request = std::move(head->request);
  request.body = buf.substr(head_end + 4);
  if (request.body.size() > head->content_length) return refuse(400, "more bytes than the stated length");
  request.body.reserve(head->content_length);
  while (request.body.size() < head->content_length) {
    const ssize_t n = read_some(fd, chunk, std::min(sizeof chunk, head->content_length - request.body.size()), deadline);
    if (n < 0) return refuse(408, "the request's body did not arrive in time");
    if (n == 0) return;
    request.body.append(chunk, static_cast<std::size_t>(n));
  }
  if (request.method == "HEAD") exchange.for_head();
  handler_(request, exchange);
  if (!exchange.answered()) refuse(500, "the host did not answer");
  ::shutdown(fd, SHUT_WR);
}

}  // namespace vantrel::tools
