#pragma once
// A small HTTP/1.1 server on the loopback interface for test hosts: one request per
// connection (the answer closes it), read by the app's own request reader (bounded head and
// body, time-outs) and then held to a strict head, and responses that may stream
// (server-sent events).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "net/door_http.h"
#include "platform/net.h"

namespace vantrel::tools {

struct HttpLimits {
  std::size_t max_header_bytes = 64u << 10;
  std::size_t max_body_bytes = 8u << 20;
  std::chrono::milliseconds read_timeout{10000};
  std::chrono::milliseconds write_timeout{10000};
  std::size_t max_connections = 128;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target up to "?"
  std::string query;   // after "?", without it
  HttpHeaders headers;
  std::string body;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  HttpHeaders headers;
  std::string body;
};

// The answer side of one connection. A handler either sends one response, or opens a stream
// and writes to it for as long as it likes; the connection closes when the handler returns.
class HttpExchange {
 public:
  HttpExchange(int fd, std::chrono::milliseconds write_timeout) : fd_(fd), write_timeout_(write_timeout) {}
  // The answer to HEAD: `send` then writes the head with the body's real length, not the body.
  void for_head() { head_only_ = true; }
  bool send(const HttpResponse& response);
  // Sends the status line and headers without a length; the body follows through `write`.
  bool open_stream(int status, const std::string& content_type, const HttpHeaders& headers);
  // False once the peer is gone or a write timed out.
  bool write(std::string_view bytes);
  bool answered() const { return answered_; }

 private:
  int fd_;
  std::chrono::milliseconds write_timeout_;
  bool answered_ = false;
  bool head_only_ = false;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpExchange&)>;

const char* http_reason(int status);

class LoopbackHttpServer {
 public:
  LoopbackHttpServer(HttpLimits limits, HttpHandler handler) : limits_(limits), handler_(std::move(handler)) {}
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Listens on 127.0.0.1 at `port` (0: the system chooses) and starts accepting on a thread
  // of its own; answers the port.
  Result<std::uint16_t, std::string> start(std::uint16_t port = 0);

 private:
  void accept_loop();
  void serve(int fd);

  const HttpLimits limits_;
  const HttpHandler handler_;
  platform::Listener listener_;
  ConnectionGate gate_{limits_.max_connections};
};

}  // namespace vantrel::tools
