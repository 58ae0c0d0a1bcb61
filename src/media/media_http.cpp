/*
 * Answers requests for stored media on a loopback port by turning each into a call of
 * serve_asset_request and its reply into raw HTTP/1.1 text. start_media_http binds the port, makes
 * the token and leaves serve_http_port running on a detached thread; admit_media_request judges
 * each head, and media_http_reply builds the answer. One token ties these together: it sits in the
 * base handed to the page and is compared both at admission and in the reply. The policy functions
 * add the port's origin to a content security policy.
 */
#include "media/media_http.h"

#include <memory>

#include "door/door.h"
#include "media/media.h"
#include "net/door_http.h"
#include "net/http_port.h"
#include "platform/net.h"
#include "platform/threads.h"

namespace vantrel {

namespace {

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
  // The search starts past the leading slash, so `cut` is the slash that ends the token: in
  // "/abc/00ff" it is 4 and "abc" is compared. "/abc" has no second slash and is refused.
  const std::size_t cut = target.find('/', 1);
  return !target.empty() && target[0] == '/' && cut != std::string_view::npos &&
         same_secret(target.substr(1, cut - 1), token);
}

// What the port admits: a GET (or the OPTIONS question before a cross-origin read) that names
// the token, from the page's own origin or from no page at all (the media engine sends none),
// to a loopback host, with no body. Anything else is closed without a word.
HttpAdmission admit_media_request(AppHandle& app, const std::string& token, const HttpRequest& head) {
  const std::string* origin = head.header("origin");
  if (!request_line_names_token(head.request_line, token) || (origin && *origin != kAssetOrigin) ||
      !host_is_loopback(head.headers))
    return HttpAdmission::drop();
  // The handler keeps its own copy of the token but only a reference to the app, which must
  // outlive the connections served.
  return HttpAdmission::admit(0, [&app, token](HttpStream& stream, HttpRequest& request) {
    const std::string* range = request.header("range");
    stream.write(media_http_reply(app, token, request.method(), request.target(), range ? *range : ""));
  });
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
  // The version is matched as a prefix, so HTTP/1.0 and HTTP/1.1 both pass. The target is what
  // lies between the first two spaces.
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
    // A length set by the handler is kept and no second one is added. The name is compared
    // exactly, so a handler spelling it in another case would end up with two.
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
  // Port 0 lets the system choose a free one, so the real number has to be asked of the bound
  // listener.
  auto bound = bind_loopback("127.0.0.1", 0);
  if (!bound.ok()) return std::nullopt;
  auto port = bound.value().local_port();
  if (!port.ok()) return std::nullopt;
  // Shared, as the rules are, because the detached thread goes on using both after this function
  // has returned.
  auto listener = std::make_shared<platform::Listener>(std::move(bound).value());
  const std::string token = make_token("media");
  auto rules = std::make_shared<HttpPortRules>();
  rules->reads.max_header_bytes = limits.max_head;
  rules->reads.max_body_bytes = 0;
  // With no body allowed, the head is the whole request, so one time limit serves all three
  // settings.
  rules->reads.per_read = rules->reads.whole_request = rules->head_time = limits.head_time;
  rules->max_waiting = limits.max_unproven;
  rules->served = std::make_shared<ConnectionGate>(limits.max_served);
  rules->busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // A clip of hundreds of megabytes leaves at the pace the media engine reads it.
  rules->write_limit = std::chrono::seconds(30);
  rules->admit = [&app, token](const HttpRequest& head) { return admit_media_request(app, token, head); };
  const std::string base = "http://127.0.0.1:" + std::to_string(port.value()) + "/" + token + "/";
  // The base is answered only once the thread has started, so the page is not given an address
  // that nobody serves.
  if (!platform::spawn_detached([listener, rules] {
        platform::set_current_thread_name("media-http");
        serve_http_port(*listener, rules);
      }))
    return std::nullopt;
  return base;
}

}  // namespace vantrel
