/*
 * Answers one HTTP request per connection on 127.0.0.1. `start` binds the port and leaves
 * `accept_loop` on a detached thread, which passes connections through the gate to `serve`. There
 * the shared reader frames the bytes, `parse_head` holds the head to stricter rules, and the
 * handler answers through an `HttpExchange`. The exchange remembers whether an answer was begun,
 * which keeps a second head off the wire and lets `serve` answer 500 when the handler stayed
 * silent. The server must outlive its detached thread, which keeps using it.
 */
#include "loopback_http.h"

#include <cerrno>
#include <thread>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace vantrel::tools {

namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The limit becomes a deadline counted from this call, so a long stream is bounded write by write
// and not as a whole.
bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  return platform::write_all(fd, bytes, platform::now() + limit).ok();
}

// Without a length no Content-Length goes out, and the peer knows the body's end by the closing of
// the connection.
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

std::string plain_reply(int status, const std::string& why) {
  return head_text(status, "text/plain; charset=utf-8", {}, why.size()) + why;
}

// The request as this host takes it, read strictly from the head the shared reader framed:
// nothing (and the status to refuse with) when it is not one we take.
Result<HttpRequest, int> parse_head(const vantrel::HttpRequest& read) {
  const std::string_view text = read.head;
  HttpRequest request;
  const std::size_t line_end = text.find("\r\n");
  const std::string_view line = text.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  // A missing first space carries over as npos, so one test below covers both. "GET /a?b=1
  // HTTP/1.1" has its spaces at 3 and 10, which makes the target the 6 characters from 4.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return err(400);
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return err(505);
  if (request.method.empty() || request.target.empty() || request.target.front() != '/') return err(400);
  // "/a?b=1" splits into "/a" and "b=1". Without a "?" the position is npos, and the path is the
  // whole target.
  const std::size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.query = request.target.substr(q + 1);

  // Kept only to compare repeated Content-Length headers; the body's extent was settled by the
  // reader.
  std::optional<std::uint64_t> length;
  std::size_t at = line_end + 2;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    const std::string_view h = text.substr(at, end - at);
    at = end == std::string_view::npos ? text.size() : end + 2;
    if (h.empty()) break;
    const std::size_t colon = h.find(':');
    // A line that begins with a blank is an old-style continuation of the header before it; it is
    // refused rather than joined.
    if (colon == 0 || colon == std::string_view::npos || h.front() == ' ' || h.front() == '\t') return err(400);
    const std::string_view name = h.substr(0, colon), value = trim_ows(h.substr(colon + 1));
    // A blank inside or after the name, as in "Content-Length : 5", would slip past the name
    // comparisons below.
    if (name.find_first_of(" \t") != std::string_view::npos) return err(400);
    // No transfer coding is decoded here, so the header is refused whatever its value.
    if (text::ascii_iequals(name, "Transfer-Encoding")) return err(501);
    if (text::ascii_iequals(name, "Content-Length")) {
      // Plain digits only, and every copy the same: a body two readers could measure apart is refused.
      if (value.size() > 12 || !text::is_decimal_digits(value)) return err(400);
      // Twelve digits at most stay far below the 64-bit limit, so the number cannot overflow.
      const std::uint64_t n = *text::parse_decimal(value);
      if (length && *length != n) return err(400);
      length = n;
    }
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  request.body = read.body;
  return request;
}

}  // namespace

const char* http_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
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

// The view points into this request's own headers and is valid only while they stay unchanged. A
// header sent empty gives an empty view, an absent one nullopt.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (text::ascii_iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

bool HttpExchange::send(const HttpResponse& r) {
  if (answered_) return false;
  // Set before the write, so a write that fails partway still counts as the answer and nothing is
  // sent after the fragment. False therefore means either already answered or not delivered.
  answered_ = true;
  const std::string head = head_text(r.status, r.content_type, r.headers, r.body.size());
  return write_all(fd_, head_only_ ? head : head + r.body, write_timeout_);
}

bool HttpExchange::open_stream(int status, const std::string& content_type, const HttpHeaders& headers) {
  if (answered_) return false;
  answered_ = true;
  return write_all(fd_, head_text(status, content_type, headers, std::nullopt), write_timeout_);
}

// Sends bytes with no head of its own, so `open_stream` must have come first.
bool HttpExchange::write(std::string_view bytes) { return write_all(fd_, bytes, write_timeout_); }

Result<std::uint16_t, std::string> LoopbackHttpServer::start(std::uint16_t port) {
  auto l = platform::listen_tcp("127.0.0.1", port);
  if (!l.ok()) return err(l.error());
  // The listener is stored before the thread starts, because `accept_loop` reads it at once.
  listener_ = std::move(l).value();
  // With port 0 the system picks the number, so the real one is asked of the bound socket.
  auto bound = listener_.local_port();
  if (!bound.ok()) return err(bound.error());
  if (!platform::spawn_detached([this] { accept_loop(); }))
    return err(std::string("the accepting thread would not start"));
  return bound.value();
}

void LoopbackHttpServer::accept_loop() {
  platform::set_current_thread_name("http-accept");
  const std::string busy = plain_reply(503, "too many connections");
  for (;;) {
    auto conn = platform::accept_connection(listener_);
    if (!conn.ok()) {
      const int e = conn.error();
      // An interrupted call or a peer that gave up while queued says nothing about the listener,
      // so the next accept follows at once.
      if (e == EINTR || e == ECONNABORTED) continue;
      // Out of descriptors or memory, the waiting connection stays queued and accept would fail
      // again immediately; the pause keeps the loop from spinning while other connections finish.
      // Errors not listed here end the accepting.
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    hand_off_connection(std::move(conn).value(), gate_, busy, [this](int fd) { serve(fd); });
  }
}

void LoopbackHttpServer::serve(int fd) {
  HttpExchange exchange(fd, limits_.write_timeout);
  auto refuse = [&](int status, const char* why) { exchange.send({status, "text/plain; charset=utf-8", {}, why}); };
  SocketStream stream(fd, limits_.write_timeout);
  // One time limit for the whole request, each read included.
  HttpReadLimits reads;
  reads.max_header_bytes = limits_.max_header_bytes;
  reads.max_body_bytes = limits_.max_body_bytes;
  reads.per_read = reads.whole_request = limits_.read_timeout;
  HttpReadFault fault{};
  auto read = read_http_request(stream, reads, &fault);
  if (!read.ok()) {
    switch (fault) {
      case HttpReadFault::Closed:
      case HttpReadFault::Truncated: return;  // the peer left: nobody to answer
      case HttpReadFault::Unreadable: return refuse(408, "the request did not arrive in time");
      case HttpReadFault::HeadTooLarge: return refuse(431, "the request's head is too large");
      case HttpReadFault::BodyTooLarge: return refuse(413, "the request's body is too large");
    }
    return;
  }
  auto request = parse_head(read.value());
  if (!request.ok()) return refuse(request.error(), "the request is not one this host takes");
  // Must come before the handler runs, since `send` looks at this mark when it decides whether to
  // leave out the body.
  if (request->method == "HEAD") exchange.for_head();
  handler_(request.value(), exchange);
  // An opened stream counts as answered too, so this reaches only a peer that would otherwise see
  // the connection close without a word.
  if (!exchange.answered()) refuse(500, "the host did not answer");
}

}  // namespace vantrel::tools
