#include "media_http.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "door.h"
#include "door_http.h"
#include "media.h"
#include "platform/net.h"
#include "platform/threads.h"

namespace vantrel {

namespace {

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

struct MediaHttpState {
  platform::Listener listener;
  std::string token;
  ConnectionGate gate{kMediaConnections};
};

}  // namespace

std::string media_http_reply(AppHandle& app, const std::string& token, const std::string& method,
                             const std::string& target, const std::string& range) {
  // "/{token}/{64 hex}": the token is compared as a secret, over its whole length.
  const std::size_t cut = target.find('/', 1);
  AssetReply r;
  if (target.empty() || target[0] != '/' || cut == std::string::npos ||
      !same_secret(std::string_view(target).substr(1, cut - 1), token)) {
    r.status = 404;
  } else {
    r = serve_asset_request(app, method, "vanasset://localhost/" + target.substr(cut + 1), range);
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

std::optional<std::string> start_media_http(AppHandle& app) {
  auto bound = bind_loopback("127.0.0.1", 0);
  if (!bound.ok()) return std::nullopt;
  auto port = bound.value().local_port();
  if (!port.ok()) return std::nullopt;
  auto state = std::make_shared<MediaHttpState>();
  state->listener = std::move(bound).value();
  state->token = make_token("media");
  const std::string base = "http://127.0.0.1:" + std::to_string(port.value()) + "/" + state->token + "/";
  const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const bool started = platform::spawn_detached([state, busy, &app] {
    platform::set_current_thread_name("media-http");
    for (;;) {
      auto conn = platform::accept_connection(state->listener);
      if (!conn.ok()) {
        if (conn.error() == EINTR || conn.error() == ECONNABORTED || conn.error() == EPROTO) continue;
        if (conn.error() == EMFILE || conn.error() == ENFILE || conn.error() == ENOBUFS || conn.error() == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        return;
      }
      hand_off_connection(std::move(conn).value(), state->gate, busy, [state, &app](int fd) {
        SocketStream stream(fd, std::chrono::seconds(30));
        auto req = read_http_request(stream);
        if (!req.ok()) return;
        const std::string* range = req->header("range");
        stream.write(media_http_reply(app, state->token, req->method(), req->target(), range ? *range : ""));
      });
    }
  });
  if (!started) return std::nullopt;
  return base;
}

}  // namespace vantrel
