/*
 * Reads one bounded HTTP/1.1 request from a stream, judges its headers, and builds the reply.
 * Bytes gather until the blank line, the head is parsed into fields, and then the missing part of
 * the body is read, all under one deadline set at the start. The Origin, Host and bearer checks
 * look up lower-case names in the header map that parsing fills, so they come after it. Around
 * this, a gate counts connections and each admitted one gets its own detached thread, which gives
 * its place back once the socket is closed.
 */
#include "net/door_http.h"

#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace vantrel {

namespace {

using text::ascii_lower;
using text::parse_decimal;
using text::trim;

// The lines of a header block, split at LF with a CR before it dropped.
std::vector<std::string_view> lines_of(std::string_view block) {
  // The views point into the caller's block, which must outlive them. "a\r\n\r\n" gives "a" and an
  // empty line; nothing is added after the final LF.
  std::vector<std::string_view> out;
  while (!block.empty()) {
    const std::size_t lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    block.remove_prefix(lf + 1);
  }
  return out;
}

// The body length a header block declares; 0 when none is readable.
std::uint64_t declared_length(std::string_view block) {
  std::uint64_t length = 0;
  for (std::string_view line : lines_of(block)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || ascii_lower(line.substr(0, colon)) != "content-length") continue;
    // Each Content-Length overwrites the one before, so the last decides: 5 and then 7 gives 7,
    // and an unreadable last one gives 0.
    length = parse_decimal(trim(line.substr(colon + 1))).value_or(0);
  }
  return length;
}

// Counts words from 0 and treats a run of white space as one gap: in "GET  /x HTTP/1.1" index 1 is
// "/x". A line with too few words gives an empty string.
std::string word(std::string_view line, int index) {
  std::size_t at = 0;
  for (int i = 0;; ++i) {
    while (at < line.size() && text::is_white_space(static_cast<unsigned char>(line[at]))) ++at;
    const std::size_t start = at;
    while (at < line.size() && !text::is_white_space(static_cast<unsigned char>(line[at]))) ++at;
    if (start == at) return {};
    if (i == index) return std::string(line.substr(start, at - start));
  }
}

bool is_port(std::string_view s) {
  const auto v = parse_decimal(s);
  return v && *v >= 1 && *v <= 65535 && s.size() <= 6;
}

std::string reply(int status, std::string_view body, const HttpHeaderList& extra, bool cors) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + http_status_reason(status) + "\r\n";
  out += "Content-Type: application/json; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  if (cors) {
    out += "Access-Control-Allow-Headers: content-type, authorization, mcp-session-id\r\n";
    out += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";
    out += "Access-Control-Expose-Headers: mcp-session-id\r\n";
  }
  for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
  // A connection carries one request, so the reply announces the close that hand_off_connection
  // then performs.
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace

std::string HttpRequest::method() const { return word(request_line, 0); }
std::string HttpRequest::target() const { return word(request_line, 1); }
std::string HttpRequest::path() const {
  const std::string t = target();
  return t.substr(0, t.find('?'));
}
// The key must already be lower case, as the map's names are. The pointer refers into this
// request's map and is good only while that entry lives.
const std::string* HttpRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? nullptr : &it->second;
}

std::size_t http_head_end(std::string_view bytes, std::size_t from) {
  const std::size_t at = bytes.find("\r\n\r\n", from);
  // npos is passed on as it is, because adding 4 to it would wrap round to 3 and look like a real
  // position.
  return at == std::string_view::npos ? at : at + 4;
}

HttpRequest parse_http_head(std::string_view raw) {
  HttpRequest request;
  // The head is stored before it is split, since the line views refer to this string. Replacing
  // invalid bytes can change its length, so offsets into the raw bytes do not apply to it.
  request.head = text::lossy_utf8(raw);
  const std::vector<std::string_view> lines = lines_of(request.head);
  if (!lines.empty()) request.request_line = std::string(lines.front());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    request.headers[ascii_lower(trim(lines[i].substr(0, colon)))] = std::string(trim(lines[i].substr(colon + 1)));
  }
  request.content_length = declared_length(request.head);
  return request;
}

std::string too_slow_text(std::chrono::milliseconds whole_request) {
  // Whole seconds, rounded down: 10000 ms reads as 10 and 1500 ms as 1.
  return "the request did not arrive within " + std::to_string(whole_request.count() / 1000) + " seconds";
}

namespace {

// Reads into `buf` (appending), each read bounded by its own time-out and by the deadline of the
// whole request, whichever comes first.
Result<std::size_t, std::string> read_more(HttpStream& stream, std::string& buf, const HttpReadLimits& limits,
                                           platform::Deadline whole, std::size_t most = 4096) {
  char chunk[4096];
  const auto per_read = platform::now() + limits.per_read;
  // With 5 s per read and 10 s for the whole, a read begun at 7 s may wait only the remaining 3 s.
  // Remembering which limit came first lets a failure at the overall deadline be reported as a
  // slow request instead of the read's own error.
  const bool whole_first = whole <= per_read;
  auto n = stream.read(chunk, std::min(most, sizeof chunk), whole_first ? whole : per_read);
  if (!n.ok())
    return err(whole_first && platform::now() >= whole ? too_slow_text(limits.whole_request) : std::move(n).error());
  buf.append(chunk, n.value());
  return n.value();
}

}  // namespace

Result<Unit, std::string> read_http_body(HttpStream& stream, HttpRequest& request, std::size_t max_body,
                                         const HttpReadLimits& limits, platform::Deadline deadline,
                                         HttpReadFault* fault) {
  const auto refuse = [fault](HttpReadFault kind, std::string text) {
    if (fault) *fault = kind;
    return err(std::move(text));
  };
  // Compared at 64 bits before the narrowing below, so the cast cannot cut the length: it is at
  // most max_body, itself a size_t.
  if (request.content_length > max_body) return refuse(HttpReadFault::BodyTooLarge, "request body too large");
  const std::size_t need = static_cast<std::size_t>(request.content_length);
  request.body.reserve(need);
  // The body may already hold bytes that came with the head, so only the rest is asked for: 100
  // declared and 30 held leaves 70. This keeps reads from passing the body's end, and a body
  // already complete needs none.
  while (request.body.size() < need) {
    auto n = read_more(stream, request.body, limits, deadline, need - request.body.size());
    if (!n.ok()) return refuse(HttpReadFault::Unreadable, std::move(n).error());
    if (n.value() == 0) return refuse(HttpReadFault::Truncated, "truncated HTTP request body");
  }
  return Unit{};
}

Result<HttpRequest, std::string> read_http_request(HttpStream& stream, const HttpReadLimits& limits,
                                                   HttpReadFault* fault) {
  const auto refuse = [fault](HttpReadFault kind, std::string text) {
    if (fault) *fault = kind;
    return err(std::move(text));
  };
  // Fixed once and used for head and body alike, so time spent on a slow head is taken from the
  // body's share.
  const auto whole = platform::now() + limits.whole_request;
  std::string buf;
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    // The blank line's four bytes may be split between reads, with at most three already here. If
    // 100 bytes end in "\r\n\r", the next search starts at 97 and finds the end without scanning
    // the whole buffer again.
    const std::size_t searched_from = buf.size() >= 3 ? buf.size() - 3 : 0;
    auto n = read_more(stream, buf, limits, whole);
    if (!n.ok()) return refuse(HttpReadFault::Unreadable, std::move(n).error());
    if (n.value() == 0) return refuse(HttpReadFault::Closed, "invalid HTTP request");
    head_end = http_head_end(buf, searched_from);
    // Once the end is found, the head alone is measured, with 4 bytes allowed for its blank line,
    // so body bytes from the same read do not count against it. Until then everything gathered
    // counts, which bounds the buffer.
    if ((head_end == std::string::npos && buf.size() > limits.max_header_bytes) ||
        (head_end != std::string::npos && head_end > limits.max_header_bytes + 4))
      return refuse(HttpReadFault::HeadTooLarge, "request header too large");
  }
  HttpRequest request = parse_http_head(std::string_view(buf).substr(0, head_end));
  if (request.content_length > limits.max_body_bytes)
    return refuse(HttpReadFault::BodyTooLarge, "request body too large");
  // What came with the head is the body's start; no more than the body is kept.
  request.body = buf.substr(head_end, static_cast<std::size_t>(request.content_length));
  buf = std::string();
  // Sets the fault itself when it fails, so only its text is passed on here.
  auto body = read_http_body(stream, request, limits.max_body_bytes, limits, whole, fault);
  if (!body.ok()) return err(std::move(body).error());
  return request;
}

bool origin_is_loopback(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("origin");
  if (it == headers.end()) return true;
  const std::string_view v = trim(it->second);
  if (v == "null") return true;
  for (std::string_view base : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost")}) {
    if (!v.starts_with(base)) continue;
    const std::string_view rest = v.substr(base.size());
    if (rest.empty()) return true;
    if (rest.front() == ':' && is_port(rest.substr(1))) return true;
  }
  return false;
}

bool host_is_loopback(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("host");
  if (it == headers.end()) return true;
  // Present but empty names no loopback host either.
  const std::string v = ascii_lower(trim(it->second));
  // Both views refer into v. "[::1]:8080" splits into "[::1]" and ":8080"; brackets are handled
  // first because the address has colons of its own.
  std::string_view name = v, port;
  if (name.starts_with("[")) {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    port = name.substr(close + 1);
    name = name.substr(0, close + 1);
  } else if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    port = name.substr(colon);
    name = name.substr(0, colon);
  }
  if (!port.empty() && (port.front() != ':' || !is_port(port.substr(1)))) return false;
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool bearer_matches(const std::map<std::string, std::string>& headers, std::string_view token) {
  auto it = headers.find("authorization");
  if (it == headers.end()) return false;
  const std::string_view v = trim(it->second);
  // Trimming turns a "Bearer " without a token into six characters, which is refused here. The
  // prefix is seven long, so the token starts at 7.
  if (v.size() <= 6 || !(v.starts_with("Bearer ") || v.starts_with("bearer "))) return false;
  return same_secret(v.substr(7), token);
}

bool same_secret(std::string_view given, std::string_view secret) {
  // Unequal lengths end at once, which also keeps given[i] in range below.
  if (given.size() != secret.size()) return false;
  // Differences are gathered with OR, so a later equal byte cannot clear an earlier mismatch.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(secret[i]);
  return diff == 0;
}

std::optional<std::uint16_t> http_status_of(std::string_view first_line) {
  return text::parse_u16(word(first_line, 1));
}

const char* http_status_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    // A status without a case goes out with this text, so 413 would read "413 Internal Server
    // Error"; add a case when a new status is used.
    default: return "Internal Server Error";
  }
}

std::string write_door_http_reply(int status, std::string_view body, const HttpHeaderList& extra) {
  return reply(status, body, extra, false);
}

std::string write_http_reply(int status, std::string_view body, const HttpHeaderList& extra) {
  return reply(status, body, extra, true);
}

bool ConnectionGate::enter() {
  // A failed exchange reloads the count, and the limit is tested again. With a limit of 16 and 15
  // inside, two threads may both see 15, but one gets in and the other then sees 16.
  std::size_t now = inside_.load();
  do {
    if (now >= limit_) return false;
  } while (!inside_.compare_exchange_weak(now, now + 1));
  return true;
}

// Call once for each enter that returned true; an extra call at zero would wrap the unsigned count
// and shut the gate.
void ConnectionGate::leave() { inside_.fetch_sub(1); }

void hand_off_connection(platform::Connection conn, ConnectionGate& gate, const std::string& busy_reply,
                         std::function<void(int fd)> serve) {
  if (!gate.enter()) {
    // Never wait on a peer from the accepting thread: the reply fits the socket's buffer. What
    // the peer already sent is taken first, because closing over unread bytes resets the
    // connection and the peer could lose the reply.
    char sink[4096];
    auto drain = [&] {
      // At most 32 reads of 4096 bytes, 128 KiB, so a peer that keeps sending cannot hold the
      // accepting thread.
      for (int i = 0; i < 32 && ::recv(conn.fd(), sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
      }
    };
    drain();
    (void)::send(conn.fd(), busy_reply.data(), busy_reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(conn.fd(), SHUT_WR);
    drain();
    return;
  }
  // From here the bare descriptor belongs to whichever branch wraps it again. The gate is held by
  // reference and must outlive the thread; the media port ensures this by capturing its shared
  // state in serve.
  const int fd = conn.release();
  const bool started = platform::spawn_detached([fd, &gate, serve = std::move(serve)] {
    platform::Connection owned(fd);
    serve(fd);
    ::shutdown(fd, SHUT_WR);
    // Closed before the place is given back, so a newcomer is not admitted while this descriptor
    // still counts as open.
    owned.close();
    gate.leave();
  });
  // No thread took over, so the descriptor and the gate's place are both given back here, and the
  // peer gets no reply.
  if (!started) {
    platform::Connection owned(fd);
    gate.leave();
  }
}

}  // namespace vantrel
