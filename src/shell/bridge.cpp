// Page calls in, answers out. Every call is answered exactly once: by the command's resolver,
// by the shell's "not found" refusal, or, should a command drop its resolver unanswered, by a
// refusal saying so, so no promise in the page waits forever. Answers from task threads are
// carried to the main loop, where WebKit may be touched.
//
// The window's thread only takes the call's text from WebKit and hands the answer back. A call
// text larger than kHeavyCallBytes is read on the calls lane, and an answer larger than that is
// written on a worker, so a board of many megabytes never stops the window from painting or
// from closing. While a large call is being read, later calls wait behind it, so the commands
// still run in the order the page sent them; only the quit handshake's calls go ahead.
//
// Long texts travel as frames of bytes (envelope.h). WebKit's script messages carry only texts
// and JSON-like values, so frames go through the call port: a loopback HTTP port under a random
// token that only the page's own origin is answered on (the content policy admits it):
//   POST http://127.0.0.1:{port}/{token}/call          a call frame; the response is the answer
//                                                      (a frame, or the JSON envelope)
//   GET  http://127.0.0.1:{port}/{token}/frame/{name}  an answer frame the page is to fetch
// A posted script message whose answer has long texts is answered {"ok":true,"frame":NAME}, the
// frame kept under that random name for a minute. The calls port's thread reads and writes the
// bytes; the window's thread never escapes, converts or parses a board. Without a port the page
// sends every call as a text and every answer comes back as one, as before.
#include "shell/bridge.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/call_limits.h"
#include "commands/dispatch.h"
#include "door/door.h"
#include "net/door_http.h"
#include "net/http_port.h"
#include "platform/net.h"
#include "platform/random.h"
#include "platform/tasks.h"
#include "platform/threads.h"
#include "shell/bridge_script.h"
#include "shell/envelope.h"
#include "shell/main_thread.h"

namespace vantrel::shell {
namespace {

// An answer as it leaves: its JSON envelope, a frame of bytes, or raw bytes alone.
struct Wire {
  enum class Kind { Envelope, Frame, Raw } kind = Kind::Envelope;
  std::string body;
  bool kept() const { return kind != Kind::Envelope; }
};

// The type a kept answer is served under: raw bytes go to the page as they are, so its thread
// neither decodes nor copies them.
const char* type_of(Wire::Kind kind) {
  return kind == Wire::Kind::Raw ? "application/x-vantrel-bytes" : "application/octet-stream";
}

// A heavy answer with long texts becomes a frame, one of raw bytes those bytes alone, when the
// way back can carry them.
Wire wire_of(Answer a, bool frames) {
  if (frames && is_heavy_answer(a, kHeavyCallBytes)) {
    if (a.kind == Answer::Kind::Bytes) {
      std::string raw(a.bytes.begin(), a.bytes.end());
      a.bytes = {};
      return {Wire::Kind::Raw, std::move(raw)};
    }
    if (auto frame = framed_reply(a)) return {Wire::Kind::Frame, std::move(*frame)};
  }
  return {Wire::Kind::Envelope, reply_envelope(std::move(a))};
}

// Answers kept for the page to fetch, by name; one the page never fetched goes after a minute.
constexpr gint64 kFrameKeptUs = 60 * G_USEC_PER_SEC;
struct KeptWire {
  Wire wire;
  gint64 until;
};
std::mutex g_frames_mu;
std::map<std::string, KeptWire> g_frames;
// Whether the call port is open: only then can an answer travel as a frame.
std::atomic<bool> g_port_open{false};

std::string keep_frame(Wire wire) {
  const gint64 now = g_get_monotonic_time();
  std::lock_guard<std::mutex> lock(g_frames_mu);
  for (auto it = g_frames.begin(); it != g_frames.end();)
    it = it->second.until < now ? g_frames.erase(it) : std::next(it);
  std::string name = platform::to_hex(platform::random_bytes(16));
  g_frames[name] = {std::move(wire), now + kFrameKeptUs};
  return name;
}

std::optional<Wire> take_frame(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_frames_mu);
  const auto it = g_frames.find(name);
  if (it == g_frames.end()) return std::nullopt;
  Wire wire = std::move(it->second.wire);
  g_frames.erase(it);
  return wire;
}

// Where an answer goes, on the main thread, and whether it can take a frame.
struct Sink {
  std::function<void(Wire)> deliver;
  bool frames;
};

// The reply of a script message: a JSON text; a frame is kept and named in it.
Sink message_sink(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto held = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                        webkit_script_message_reply_unref);
  auto ctx = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(context)), g_object_unref);
  return {[held, ctx](Wire wire) {
            if (wire.kept()) wire.body = "{\"ok\":true,\"frame\":\"" + keep_frame(std::move(wire)) + "\"}";
            JSCValue* value = jsc_value_new_string(ctx.get(), wire.body.c_str());
            webkit_script_message_reply_return_value(held.get(), value);
            g_object_unref(value);
          },
          g_port_open.load()};
}

// One call waiting for its answer; the sink is released on the main thread once answered.
class PendingCall {
 public:
  explicit PendingCall(Sink sink) : sink_(std::move(sink)) {}

  ~PendingCall() {
    if (!answered_.load()) send(Answer::refuse(unanswered_call_text(name_)));
  }

  // Set once the call is read, before it is dispatched.
  void set_name(std::string name) { name_ = std::move(name); }

  void answer(Answer a) {
    if (answered_.exchange(true)) return;  // a second answer to one call is dropped
    send(std::move(a));
  }

 private:
  void send(Answer a) {
    answered_.store(true);
    auto deliver = sink_.deliver;
    const bool frames = sink_.frames;
    if (!on_main_thread()) {
      auto wire = std::make_shared<Wire>(wire_of(std::move(a), frames));
      queue_on_main([deliver, wire] { deliver(std::move(*wire)); });
    } else if (!is_heavy_answer(a, kHeavyCallBytes)) {
      deliver(wire_of(std::move(a), frames));
    } else {
      platform::spawn_task([deliver, frames, a = std::move(a)]() mutable {
        auto wire = std::make_shared<Wire>(wire_of(std::move(a), frames));
        queue_on_main([deliver, wire] { deliver(std::move(*wire)); });
      });
    }
  }

  std::string name_;
  Sink sink_;
  std::atomic<bool> answered_{false};
};

// The calls in the order the page sent them, each waiting until it is read and every call
// before it was dispatched. Main thread only.
struct TakenCall {
  std::shared_ptr<PendingCall> pending;
  std::optional<Result<PageCall, std::string>> call;  // set once read
};
std::deque<std::shared_ptr<TakenCall>> g_taken;

// The quit handshake's own calls never wait behind a large call still being read: the page
// sends them once what it needed has answered, and a close must be honoured within a second.
bool overtakes(const Result<PageCall, std::string>& call) {
  return call.ok() && (call->name == "quit_application" || call->name == "quit_hold");
}

void dispatch_read_call(ShellApp& app, const std::shared_ptr<PendingCall>& pending,
                        Result<PageCall, std::string> call) {
  Resolver resolve = [pending](Answer a) { pending->answer(std::move(a)); };
  if (!call.ok()) {
    resolve(Answer::refuse(call.error()));
    return;
  }
  pending->set_name(call->name);
  try {
    if (!dispatch_command(app, call->name, std::move(call->args), resolve))
      resolve(Answer::refuse(command_not_found_text(call->name)));
  } catch (...) {
    // Nothing may escape into WebKit's signal emission; the call is still answered.
    resolve(Answer::refuse("The command " + call->name + " failed inside the native side."));
  }
}

// Dispatches the calls at the front that are read.
void dispatch_ready(ShellApp& app) {
  while (!g_taken.empty() && g_taken.front()->call) {
    std::shared_ptr<TakenCall> next = std::move(g_taken.front());
    g_taken.pop_front();
    dispatch_read_call(app, next->pending, std::move(*next->call));
  }
}

// Reads a call off the window's thread, in order with the others, and dispatches it once every
// call before it was.
void take_in_order(ShellApp& app, std::shared_ptr<PendingCall> pending,
                   std::function<Result<PageCall, std::string>()> read) {
  auto taken = std::make_shared<TakenCall>(TakenCall{std::move(pending), std::nullopt});
  g_taken.push_back(taken);
  platform::spawn_in_order(platform::Lane::Calls, [&app, taken, read = std::move(read)] {
    auto call = std::make_shared<Result<PageCall, std::string>>(read());
    queue_on_main([&app, taken, call] {
      taken->call = std::move(*call);
      dispatch_ready(app);
    });
  });
}

// A call text's length in UTF-16 units and its first characters, asked of the script engine
// that holds it, so a call is measured without being copied.
struct CallShape {
  std::size_t units = 0;
  std::string head;
};
std::optional<CallShape> shape_of(JSCValue* message) {
  JSCValue* measure = jsc_context_evaluate(jsc_value_get_context(message),
                                           "(function (s) { return s.length + ' ' + s.slice(0, 128); })", -1);
  if (!measure) return std::nullopt;
  JSCValue* said =
      jsc_value_is_function(measure) ? jsc_value_function_call(measure, JSC_TYPE_VALUE, message, G_TYPE_NONE) : nullptr;
  g_object_unref(measure);
  if (!said) return std::nullopt;
  gchar* text = jsc_value_is_string(said) ? jsc_value_to_string(said) : nullptr;
  g_object_unref(said);
  if (!text) return std::nullopt;
  const std::string_view t(text);
  CallShape shape;
  const std::size_t space = t.find(' ');
  const std::string_view digits = t.substr(0, space);
  const bool read = space != std::string_view::npos && !digits.empty() && digits.size() < 17 &&
                    digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (read) {
    shape.units = std::stoull(std::string(digits));
    shape.head = std::string(t.substr(space + 1));
  }
  g_free(text);
  if (!read) return std::nullopt;
  return shape;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  auto pending = std::make_shared<PendingCall>(message_sink(reply, jsc_value_get_context(message)));
  if (!jsc_value_is_string(message)) {
    pending->answer(Answer::refuse("The page sent a command call the native side could not read."));
    return TRUE;
  }
  // A call larger than its command takes is refused before it is read: a text of hundreds of
  // megabytes is neither copied nor parsed. Its length in UTF-16 units is at most its length
  // in bytes, so nothing a command takes is refused here.
  if (const std::optional<CallShape> shape = shape_of(message)) {
    const std::string name = leading_command_name(shape->head).value_or("");
    if (shape->units > call_ceiling(name)) {
      pending->set_name(name);
      pending->answer(Answer::refuse(oversized_call_refusal(name)));
      return TRUE;
    }
  }
  gchar* raw = jsc_value_to_string(message);
  const std::string_view text = raw ? std::string_view(raw) : std::string_view();
  if (text.size() <= kHeavyCallBytes) {
    Result<PageCall, std::string> call = parse_page_call(text);
    g_free(raw);
    if (g_taken.empty() || overtakes(call)) {
      dispatch_read_call(app, pending, std::move(call));
    } else {
      g_taken.push_back(std::make_shared<TakenCall>(TakenCall{pending, std::move(call)}));
    }
    return TRUE;
  }
  take_in_order(app, pending, [raw] {
    auto call = parse_page_call(raw ? std::string_view(raw) : "");
    g_free(raw);
    return call;
  });
  return TRUE;
}

// ------------------------------------------------------------------ the call port

constexpr const char* kPageOrigin = "vantrel://app";
// The page sends a frame at a time and fetches an answer; a few more wait in the queue.
constexpr std::size_t kPortConnections = 8;
// How long a call through the port may take before its connection is answered with a refusal.
constexpr auto kPortCallLimit = std::chrono::minutes(10);
// A call of the largest size arrives in seconds; the slowest still within this.
constexpr auto kPortRequestLimit = std::chrono::minutes(2);

struct PortReply {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Wire> wire;
};

std::string port_head(int status, const char* type, std::size_t length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + http_status_reason(status) + "\r\n";
  out += std::string("Content-Type: ") + type + "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  out += std::string("Access-Control-Allow-Origin: ") + kPageOrigin +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  return out;
}

std::string port_reply(int status, const char* type, std::string_view body) {
  return port_head(status, type, body.size()) + std::string(body);
}

// The head, then the body as it is: an answer of hundreds of megabytes is not copied to be sent.
void send_port_reply(HttpStream& stream, int status, const char* type, std::string_view body) {
  if (stream.write(port_head(status, type, body.size()))) (void)stream.write(body);
}

// A call frame read on the port's thread, run on the window's thread in order with the
// calls posted before it; the answer goes back on this connection. `command` is the name the
// request's path gave, which the frame must carry too: its size was judged by that name.
void run_port_call(HttpStream& stream, ShellApp& app, const std::string& command, std::string body) {
  auto call = std::make_shared<Result<PageCall, std::string>>(parse_framed_call(std::move(body)));
  if (call->ok() && (*call)->name != command)
    *call = err(std::string("The page sent a command call the native side could not read."));
  auto reply = std::make_shared<PortReply>();
  auto pending = std::make_shared<PendingCall>(Sink{[reply](Wire wire) {
                                                      std::lock_guard<std::mutex> lock(reply->mu);
                                                      reply->wire = std::move(wire);
                                                      reply->cv.notify_all();
                                                    },
                                                    true});
  queue_on_main([&app, pending, call] {
    if (g_taken.empty() || overtakes(*call))
      dispatch_read_call(app, pending, std::move(*call));
    else
      g_taken.push_back(std::make_shared<TakenCall>(TakenCall{pending, std::move(*call)}));
  });
  pending.reset();
  std::unique_lock<std::mutex> lock(reply->mu);
  if (!reply->cv.wait_for(lock, kPortCallLimit, [&] { return reply->wire.has_value(); })) {
    return send_port_reply(stream, 200, "application/json",
                           reply_envelope(Answer::refuse("The native side did not answer within ten minutes.")));
  }
  // Taken out of the slot: the connection sends it after the lock is let go.
  const Wire wire = std::move(*reply->wire);
  lock.unlock();
  send_port_reply(stream, 200, wire.kept() ? type_of(wire.kind) : "application/json", wire.body);
}

// Decided from the head alone: the token, the page's origin and the path first; a call's body
// then may be no longer than its command takes, so one over it is refused before a byte of it
// is read, with the command's own refusal.
HttpAdmission admit_port_request(ShellApp& app, const std::string& token, const HttpRequest& head) {
  const PortRoute route =
      route_port_request(token, head.method(), head.path(), head.header("origin"), host_is_loopback(head.headers));
  switch (route.kind) {
    case PortRoute::Kind::Refused: break;
    case PortRoute::Kind::Call: {
      const std::size_t ceiling = call_ceiling(route.name);
      if (head.content_length > ceiling)
        return HttpAdmission::refuse(
            port_reply(200, "application/json", reply_envelope(Answer::refuse(oversized_call_refusal(route.name)))));
      return HttpAdmission::admit(ceiling, [&app, command = route.name](HttpStream& stream, HttpRequest& request) {
        run_port_call(stream, app, command, std::move(request.body));
      });
    }
    case PortRoute::Kind::Frame:
      return HttpAdmission::admit(0, [frame = route.name](HttpStream& stream, HttpRequest&) {
        const std::optional<Wire> kept = take_frame(frame);
        if (kept)
          send_port_reply(stream, 200, type_of(kept->kind), kept->body);
        else
          send_port_reply(stream, 404, "text/plain", "not found");
      });
  }
  return HttpAdmission::refuse(port_reply(404, "text/plain", "not found"));
}

}  // namespace

PortRoute route_port_request(std::string_view token, const std::string& method, const std::string& path,
                             const std::string* origin, bool loopback_host) {
  // "/{token}/call/{command}" or "/{token}/frame/{name}", from the page's own origin alone
  const std::size_t cut = path.find('/', 1);
  if (path.empty() || path[0] != '/' || cut == std::string::npos ||
      !same_secret(std::string_view(path).substr(1, cut - 1), token) || !origin || *origin != kPageOrigin ||
      !loopback_host)
    return {};
  const std::string rest = path.substr(cut + 1);
  const auto named = [&rest](std::string_view prefix) -> std::optional<std::string> {
    if (!rest.starts_with(prefix) || rest.size() == prefix.size()) return std::nullopt;
    return rest.substr(prefix.size());
  };
  if (auto command = named("call/"); command && method == "POST" && is_command_name(*command))
    return {PortRoute::Kind::Call, *command};
  if (auto frame = named("frame/"); frame && method == "GET") return {PortRoute::Kind::Frame, *frame};
  return {};
}

std::optional<std::string> start_call_port(ShellApp& app) {
  auto bound = bind_loopback("127.0.0.1", 0);
  if (!bound.ok()) return std::nullopt;
  auto port = bound.value().local_port();
  if (!port.ok()) return std::nullopt;
  auto listener = std::make_shared<platform::Listener>(std::move(bound).value());
  const std::string token = make_token("calls");
  auto rules = std::make_shared<HttpPortRules>();
  rules->reads.max_body_bytes = largest_call_bytes();
  rules->reads.whole_request = kPortRequestLimit;
  rules->served = std::make_shared<ConnectionGate>(kPortConnections);
  rules->busy = port_reply(503, "text/plain", "busy");
  rules->write_limit = std::chrono::seconds(60);
  rules->admit = [&app, token](const HttpRequest& head) { return admit_port_request(app, token, head); };
  const std::string base = "http://127.0.0.1:" + std::to_string(port.value()) + "/" + token + "/";
  const bool started = platform::spawn_detached([listener, rules] {
    platform::set_current_thread_name("call-port");
    serve_http_port(*listener, rules);
  });
  if (!started) return std::nullopt;
  g_port_open.store(true);
  return base;
}

void install_bridge(WebKitUserContentManager* manager, ShellApp& app, const std::string& stream_base,
                    const std::string& call_base) {
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(stream_base, call_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_call), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
}

}  // namespace vantrel::shell
