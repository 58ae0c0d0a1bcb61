#pragma once
// The loopback HTTP/1.1 of the door and the Desktop-AI server: one request per connection,
// read through a stream seam (so the reader and the reply writers test without sockets),
// bounded in header bytes, body bytes, time per read and time for the whole request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/net.h"

namespace vantrel {

// What a request reader reads from and a reply is written to.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  // Some bytes before the deadline: the count (0 at the peer's end), or the system's words.
  virtual Result<std::size_t, std::string> read(char* buf, std::size_t size, platform::Deadline deadline) = 0;
  // The whole reply; a failure is the caller's to ignore.
  virtual bool write(std::string_view bytes) = 0;
};

// A connected socket as a stream; replies get `write_limit` to leave.
class SocketStream final : public HttpStream {
 public:
  explicit SocketStream(int fd, std::chrono::milliseconds write_limit = std::chrono::seconds(5))
      : fd_(fd), write_limit_(write_limit) {}
  Result<std::size_t, std::string> read(char* buf, std::size_t size, platform::Deadline deadline) override {
    return platform::read_some(fd_, buf, size, deadline);
  }
  bool write(std::string_view bytes) override {
    return platform::write_all(fd_, bytes, platform::now() + write_limit_).ok();
  }

 private:
  int fd_;
  std::chrono::milliseconds write_limit_;
};

struct HttpReadLimits {
  std::size_t max_header_bytes = 65536;
  std::size_t max_body_bytes = 8388608;
  std::chrono::milliseconds per_read{5000};
  // A peer that trickles bytes, each inside the per-read time, must still not hold its thread.
  std::chrono::milliseconds whole_request{10000};
};

struct HttpRequest {
  std::string head;  // as it came, through its blank line, invalid UTF-8 replaced
  std::string request_line;
  std::map<std::string, std::string> headers;  // names trimmed and lower-cased; the last one wins
  // What the head's last Content-Length says; 0 when none is a number. Transfer-Encoding is
  // never read: a chunked request's body is none.
  std::uint64_t content_length = 0;
  std::string body;

  // The request line's first and second words ("" when absent), and the target before "?".
  std::string method() const;
  std::string target() const;
  std::string path() const;
  const std::string* header(const std::string& lower_name) const;
};

// What stopped a request from being read.
enum class HttpReadFault {
  Closed,        // the peer ended before the head did
  Unreadable,    // a read failed or a time limit passed
  HeadTooLarge,  // the head passed max_header_bytes
  BodyTooLarge,  // the declared body passes max_body_bytes
  Truncated,     // the peer ended inside the body
};

// The one reader of loopback HTTP requests (the door, the Desktop-AI server, the media port and
// the test hosts): the request, or the failure text the refusal carries, with its kind in
// `fault` when one is given. The body is as long as the last Content-Length says (none: empty);
// bytes after it are not read as part of it.
Result<HttpRequest, std::string> read_http_request(HttpStream& stream, const HttpReadLimits& limits = {},
                                                   HttpReadFault* fault = nullptr);

// Where a request's head ends in `bytes` (just past its blank line), looking from `from`; npos
// while it has not ended.
std::size_t http_head_end(std::string_view bytes, std::size_t from = 0);
// The request a complete head (through its blank line) makes, without its body.
HttpRequest parse_http_head(std::string_view head);
// The body a head declared, read into `request.body` before `deadline` (each read waiting at most
// `limits.per_read`): refused from the head when it declares more than `max_body`, so none of it
// is read then.
Result<Unit, std::string> read_http_body(HttpStream& stream, HttpRequest& request, std::size_t max_body,
                                         const HttpReadLimits& limits, platform::Deadline deadline,
                                         HttpReadFault* fault = nullptr);
// "the request did not arrive within {} seconds"
std::string too_slow_text(std::chrono::milliseconds whole_request);

// The request's Origin is absent, "null", or plain http on 127.0.0.1 or localhost with an
// optional port 1..65535.
bool origin_is_loopback(const std::map<std::string, std::string>& headers);
// The request's Host, when it has one, names 127.0.0.1, localhost or [::1] (any case, any
// port): a page of another name that was made to resolve to loopback is refused.
bool host_is_loopback(const std::map<std::string, std::string>& headers);
// True when the two texts are equal; every byte is compared whatever differs first, so the time
// taken tells nothing of where a guessed secret goes wrong.
bool same_secret(std::string_view given, std::string_view secret);
// "Bearer " or "bearer " and exactly the token, compared over its whole length.
bool bearer_matches(const std::map<std::string, std::string>& headers, std::string_view token);

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// "OK", "Accepted", ... ; "Internal Server Error" for a status without a reason of its own.
const char* http_status_reason(int status);

// The status of an HTTP answer's first line: its second white-space-separated word, a decimal
// of 16 bits with an optional leading "+".
std::optional<std::uint16_t> http_status_of(std::string_view first_line);

// The bytes of a door reply: status line, JSON content type, length, no-store, the extra
// headers, "Connection: close", then the body.
std::string write_door_http_reply(int status, std::string_view body, const HttpHeaderList& extra = {});

// The Desktop-AI server's reply: the door's with the three CORS lines after no-store.
std::string write_http_reply(int status, std::string_view body, const HttpHeaderList& extra = {});

// Admits at most `limit` connections at once; the next one is turned away busy.
class ConnectionGate {
 public:
  explicit ConnectionGate(std::size_t limit) : limit_(limit) {}
  bool enter();
  void leave();
  std::size_t inside() const { return inside_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> inside_{0};
};

inline constexpr std::size_t kMaxConnections = 256;
inline constexpr const char* kBusyText = "the server is busy; try again";

// Serves one accepted connection on a thread of its own while the gate admits it, else
// answers `busy_reply` without waiting and closes it. `serve` gets the connection's descriptor;
// the connection is closed after it returns.
void hand_off_connection(platform::Connection conn, ConnectionGate& gate, const std::string& busy_reply,
                         std::function<void(int fd)> serve);

}  // namespace vantrel
