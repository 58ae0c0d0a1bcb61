// The page test host: runs the real page in any browser against the real native commands.
//
// It starts like the app without a window: the setup hook runs in the runtime home that
// LOCALAPPDATA names, with a headless application handle of its own. Then it serves the page
// folder over loopback HTTP with the app's Content-Security-Policy, and gives every HTML page
// the window shell's own bridge script, carried over HTTP instead of WebKit's message handler:
//
//   GET  /__vantrel/bridge.js   the bridge, loaded first by every HTML page it serves
//   POST /__vantrel/call        one call text {"name","args"}; the answer is the reply envelope
//                               (a call or an answer with a long text goes as a frame of bytes,
//                               typed application/octet-stream, as it does in the window)
//   GET  /__vantrel/events      server-sent events, each {"event": name, "payload": JSON text}
//   GET  /__vantrel/eval/{id}   a script the native side evaluates in the page (the door's
//                               calls), served once; the event stream names it and the bridge
//                               loads it as a script of the page's own origin, which the
//                               content policy admits, as the window evaluates it in the page
//
// The page sees the same global, the same envelope and the same refusals as in the window.
// Test-only routes let tests act as the window would:
//
//   POST /__vantrel/test/close  a close request on the window "main" (the quit handshake)
//   POST /__vantrel/test/emit   {"event", "payload"}: sends one event to the page
//   GET  /__vantrel/test/state  the event subscribers, the page-liveness record and the
//                               number of a leaving page's calls held back (below), not yet run
//
// Page files carry a digest of their bytes (ETag), and a request that names it is answered 304
// with no body. Files other than HTML pages may be kept by the browser for a day: the host serves
// a page folder that does not change while it runs, as the app serves the files it carries, so a
// reload or a second page starts from the browser's cache (its compiled modules too) instead of
// asking again for each of the page's hundreds of modules. HTML pages carry this run's bridge and
// are asked for each time.
//
// The host runs real commands on real files, so it is no open door for other pages in a
// browser or for other local users: it answers only requests addressed to its own Host
// "127.0.0.1:{port}" (a rebound DNS name is not), refuses any Origin other than its own with 403
// before anything runs, and takes calls and the test routes only with the per-run secret in
// the header "X-Vantrel-Secret". The served bridge carries the secret to the page; the host
// prints it for the test that started it. Script ids are random too.
//
// `exit_application` ends the host with the code asked for. Usage:
//   page_host --page-dir DIR --data-dir DIR [--app-exe PATH] [--port N] [--call-timeout-ms N]
//             [--read-timeout-ms N] [--max-body-bytes N] [--delay-answer COMMAND:MS]...
//             [--delay-leaving MS]
// The data folder is the base of the runtime home (as LOCALAPPDATA is to the app); there is no
// default, so a test never works in a real user's files. Benchmarks of large boards raise the
// body cap of 8 MiB toward the window bridge's own. `--delay-answer` holds the answer of every
// call of that command for MS after the command ran, as a busy machine may: a test can then
// leave or reload the page while the native side has acted and the page has not heard.
// `--delay-leaving MS` holds every call the page sent while it was leaving for MS before it
// runs, as a request that outlives its page may arrive late on a busy machine: a test can then
// see the next page start before the last save of the page before it arrives. Once it
// serves it prints "page host secret: {hex}" and then "page host listening on
// http://127.0.0.1:{port}/".
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/child_roles.h"
#include "app/lib.h"
#include "commands/dispatch.h"
#include "common/json_read.h"
#include "common/text.h"
#include "door/door.h"
#include "host/app.h"
#include "host/app_context.h"
#include "host/page_watch.h"
#include "host/quit.h"
#include "host/stamp.h"
#include "loopback_http.h"
#include "media/media.h"
#include "platform/atomic.h"
#include "platform/child_group.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "platform/threads.h"
#include "seats/seat_bridge.h"
#include "shell/bridge_script.h"
#include "shell/envelope.h"
#include "shell/mime.h"
#include "shell/page_source.h"

namespace vantrel::tools {
namespace {

using namespace std::chrono_literals;

constexpr auto kRepair = json::error_handler_t::replace;
constexpr const char* kBridgePath = "/__vantrel/bridge.js";
constexpr const char* kEvalPath = "/__vantrel/eval/";
// Stored media, answered by the `vanasset` handler as the window's scheme answers them.
constexpr const char* kAssetPath = "/__vantrel/asset/";
constexpr const char* kSecretHeader = "X-Vantrel-Secret";

// The window shell's bridge, handed a message channel that posts over HTTP. The channel exists
// only while the bridge script takes it, so the page finds no trace of it; events arrive over
// one event stream and go through the bridge's own delivery, as the window's do.
std::string http_bridge_script(const std::string& secret) {
  std::string channel = R"JS((function () {
  'use strict';
  var me = document.currentScript;
  if (me && me.parentNode) me.parentNode.removeChild(me);
  var send = window.fetch.bind(window);
  var secret = '@SECRET@';
  // Set once the page really goes away (before any handler of the page hears it).
  var leaving = false;
  window.addEventListener('pagehide', function (e) { if (e.isTrusted) leaving = true; }, true);
  window.addEventListener('pageshow', function () { leaving = false; kept = 0; }, true);
  // Keep-alive requests outlive their page, but the browser keeps at most 64 KiB of their
  // bodies in flight and refuses one beyond that outright: it never leaves the page. So a call
  // goes keep-alive only while it fits beside those not yet answered, and another as a plain
  // request, which leaves as long as the page lasts. Small calls go keep-alive whenever they
  // fit (one made just before the page goes must still arrive); a larger one only once the
  // page is leaving. Answers heard after that free nothing: the browser may still be sending.
  var BUDGET = 60000;
  var kept = 0;
  var post = function (message) {
    // a call is a text, or a frame of bytes (an ArrayBuffer)
    var framed = message instanceof ArrayBuffer || message instanceof Blob;
    var size = framed ? (message instanceof Blob ? message.size : message.byteLength) : message.length;
    var bytes = framed ? size : size < BUDGET ? new TextEncoder().encode(message).length : Infinity;
    var keep = (size < 16384 || leaving) && bytes <= BUDGET - kept;
    if (keep) kept += bytes;
    var heard = function () { if (keep && !leaving) kept -= bytes; };
    var headers = { 'X-Vantrel-Secret': secret };
    if (framed) headers['Content-Type'] = 'application/octet-stream';
    if (leaving) headers['X-Vantrel-Leaving'] = '1';
    return send('/__vantrel/call', { method: 'POST', body: message, cache: 'no-store', keepalive: keep, headers: headers })
      .then(function (response) {
        var type = response.headers.get('Content-Type') || '';
        return type.indexOf('application/octet-stream') === 0 ? response.arrayBuffer() : response.text();
      })
      .then(function (reply) { heard(); return reply; }, function (error) { heard(); throw error; });
  };
  var assetBase = location.origin + '/__vantrel/asset/';
  window.webkit = { messageHandlers: { vantrel: { postMessage: post, postFrame: post, assetBase: assetBase } } };
})();
)JS";
  channel.replace(channel.find("@SECRET@"), 8, secret);  // hex: nothing to escape
  return channel + shell::bridge_script() +
         R"JS((function () {
  'use strict';
  delete window.webkit;
  var bridge = window.__VANTREL_BRIDGE__;
  var source = new EventSource('/__vantrel/events');
  source.addEventListener('vantrel', function (e) {
    var m = JSON.parse(e.data);
    bridge.__deliver(m.event, m.payload);
  });
  source.addEventListener('vantrel-eval', function (e) {
    var s = document.createElement('script');
    s.src = '/__vantrel/eval/' + encodeURIComponent(e.data);
    s.onload = s.onerror = function () { s.remove(); };
    document.head.appendChild(s);
  });
})();
)JS";
}

// Every HTML page gets the bridge before anything of its own runs.
std::string with_bridge(std::string html) {
  const std::string tag = std::string("<script src=\"") + kBridgePath + "\"></script>";
  std::string lower = html.substr(0, std::min<std::size_t>(html.size(), 4096));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t head = lower.find("<head");
  const std::size_t close = head == std::string::npos ? head : lower.find('>', head);
  if (close == std::string::npos) return tag + html;
  return html.insert(close + 1, tag);
}

// The page's event streams.
class EventHub {
 public:
  // Queues a frame for every open stream; false when there is none (no page to send to).
  bool publish(const std::string& frame) {
    std::lock_guard<std::mutex> lock(mu_);
    if (streams_.empty()) return false;
    for (auto& s : streams_) s->frames.push_back(frame);
    cv_.notify_all();
    return true;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mu_);
    return streams_.size();
  }
  // Serves one stream until its peer goes away; a comment every few seconds finds that out.
  void serve(HttpExchange& exchange) {
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard<std::mutex> lock(mu_);
      streams_.push_back(stream);
    }
    bool open =
        exchange.open_stream(200, "text/event-stream", {{"Cache-Control", "no-store"}}) && exchange.write(": open\n\n");
    while (open) {
      std::deque<std::string> frames;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, 5s, [&] { return !stream->frames.empty(); });
        frames.swap(stream->frames);
      }
      if (frames.empty()) frames.push_back(": ping\n\n");
      for (const std::string& f : frames) open = open && exchange.write(f);
    }
    std::lock_guard<std::mutex> lock(mu_);
    streams_.remove(stream);
  }

 private:
  struct Stream {
    std::deque<std::string> frames;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Stream>> streams_;
};

// Scripts waiting for the page to fetch them, each once; the oldest are dropped past a bound.
class ScriptShelf {
 public:
  std::string put(std::string script) {
    const std::string id = platform::to_hex(platform::random_bytes(16));
    std::lock_guard<std::mutex> lock(mu_);
    scripts_.emplace_back(id, std::move(script));
    while (scripts_.size() > 1024) scripts_.pop_front();
    return id;
  }
  std::optional<std::string> take(const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it)
      if (it->first == id) {
        std::string s = std::move(it->second);
        scripts_.erase(it);
        return s;
      }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::deque<std::pair<std::string, std::string>> scripts_;
};

// The application handle of the host: events to the page's streams, a main thread that runs
// posted work (page commands included, as the window's event loop does), and the exit.
class HostApp final : public AppHandle {
 public:
  explicit HostApp(EventHub& hub) : hub_(hub) {}

  ScriptShelf& shelf() { return shelf_; }

  bool emit(std::string_view event, const json& payload) override {
    json message = json::object();
    message["event"] = std::string(event);
    message["payload"] = payload.dump(-1, ' ', false, kRepair);
    return hub_.publish("event: vantrel\ndata: " + message.dump(-1, ' ', false, kRepair) + "\n\n");
  }
  bool eval_in_page(const std::string& script) override {
    if (hub_.count() == 0) return false;
    return hub_.publish("event: vantrel-eval\ndata: " + shelf_.put(script) + "\n\n");
  }
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(fn));
    cv_.notify_one();
  }
  void exit_application(int code) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!exit_code_) exit_code_ = code;
    cv_.notify_one();
  }
  bool restore_main_window() override { return false; }
  void* main_window_handle() override { return nullptr; }

  // The main loop: runs posted work until an exit is asked for; answers its code.
  int run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
        if (exit_code_) return *exit_code_;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  EventHub& hub_;
  ScriptShelf shelf_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
};

// One call waiting for its answer on the connection that carries it.
// An answer as it goes over the wire: its JSON envelope, or a frame of bytes.
struct Wire {
  std::string body;
  bool framed = false;
};

Wire wire_of(Answer a) {
  if (shell::is_heavy_answer(a, shell::kHeavyCallBytes)) {
    if (auto frame = shell::framed_reply(a)) return {std::move(*frame), true};
  }
  return {shell::reply_envelope(std::move(a)), false};
}

class PendingCall {
 public:
  void answer(Wire wire) {
    std::lock_guard<std::mutex> lock(mu_);
    if (wire_) return;
    wire_ = std::move(wire);
    cv_.notify_all();
  }
  std::optional<Wire> wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, limit, [&] { return wire_.has_value(); });
    return std::move(wire_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Wire> wire_;
};

// Answers the call once; should every copy of the resolver be dropped unanswered, answers that
// the command ended without one, as the window shell does.
class CallGuard {
 public:
  CallGuard(std::string name, std::shared_ptr<PendingCall> pending)
      : name_(std::move(name)), pending_(std::move(pending)) {}
  ~CallGuard() { pending_->answer(wire_of(Answer::refuse(shell::unanswered_call_text(name_)))); }
  void answer(Answer a) { pending_->answer(wire_of(std::move(a))); }

 private:
  std::string name_;
  std::shared_ptr<PendingCall> pending_;
};

struct Options {
  std::string page_dir;
  std::string data_dir;
  std::string app_exe;
  std::uint16_t port = 0;
  std::chrono::milliseconds call_timeout{600000};
  HttpLimits limits;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> delayed_answers;
  std::chrono::milliseconds delayed_leaving{0};
};

class PageHost {
 public:
  PageHost(Options options, std::string csp)
      : options_(std::move(options)),
        csp_(std::move(csp)),
        pages_(shell::PageSource::from_folder(options_.page_dir)),
        secret_(platform::to_hex(platform::random_bytes(32))) {}

  HostApp& app() { return app_; }
  const std::string& secret() const { return secret_; }
  // The port it listens on, once bound; requests are addressed to it.
  void set_port(std::uint16_t port) {
    own_host_ = "127.0.0.1:" + std::to_string(port);
    own_origin_ = "http://" + own_host_;
    port_set_.store(true);
  }

  void handle(const HttpRequest& req, HttpExchange& ex) {
    // A name that resolves to loopback (DNS rebinding) still carries its own Host.
    const std::optional<std::string_view> host = req.header("Host");
    if (!port_set_.load() || !host || *host != own_host_) return send(ex, 421, "text/plain", "not this host");
    // Another site's page in a browser on this machine may reach loopback; it says where it is from.
    // The page's own sandboxed frames (the print frame) have no origin and say "null"; they may
    // load the page's files, which are no secret, but reach nothing under /__vantrel/.
    const bool page_file = (req.method == "GET" || req.method == "HEAD") && !req.path.starts_with("/__vantrel/");
    if (const std::optional<std::string_view> origin = req.header("Origin");
        origin && *origin != own_origin_ && !(page_file && *origin == "null"))
      return send(ex, 403, "text/plain", "foreign origin");
    const bool needs_secret = req.path == "/__vantrel/call" || req.path.starts_with("/__vantrel/test/");
    if (needs_secret && !secret_matches(req.header(kSecretHeader)))
      return send(ex, 403, "text/plain", "secret required");
    if (req.path == "/__vantrel/call") return call(req, ex);
    if (req.path.starts_with(kAssetPath)) return asset(req, ex);
    if (req.path == "/__vantrel/events") return hub_.serve(ex);
    if (req.path == kBridgePath) return send(ex, 200, "text/javascript; charset=utf-8", http_bridge_script(secret_));
    if (req.path.starts_with(kEvalPath)) return eval_script(req, ex);
    if (req.path == "/__vantrel/test/close") return close_request(req, ex);
    if (req.path == "/__vantrel/test/emit") return emit(req, ex);
    if (req.path == "/__vantrel/test/state") return state(ex);
    file(req, ex);
  }

 private:
  // Compared in full whatever differs first, so the time taken tells nothing of the secret.
  bool secret_matches(std::optional<std::string_view> given) const {
    if (!given || given->size() != secret_.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < secret_.size(); ++i) diff |= static_cast<unsigned char>((*given)[i] ^ secret_[i]);
    return diff == 0;
  }

  void send(HttpExchange& ex, int status, std::string type, std::string body) {
    ex.send({status,
             std::move(type),
             {{"Content-Security-Policy", csp_}, {"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"}},
             std::move(body)});
  }

  void asset(const HttpRequest& req, HttpExchange& ex) {
    const std::string range(req.header("Range").value_or(""));
    AssetReply r = serve_asset_request(app_, req.method,
                                       "vanasset://localhost/" + req.path.substr(std::strlen(kAssetPath)), range);
    ex.send({r.status, r.mime.empty() ? "application/octet-stream" : r.mime, r.headers,
             std::string(r.body.begin(), r.body.end())});
  }

  void file(const HttpRequest& req, HttpExchange& ex) {
    if (req.method != "GET" && req.method != "HEAD") return send(ex, 405, "text/plain", "method not allowed");
    const std::optional<std::string> path = shell::page_path_of(req.path);
    const std::optional<shell::PageBody> body = path ? pages_.find(*path) : std::nullopt;
    if (!body) return send(ex, 404, "text/plain", "not found");
    const std::string type(shell::mime_type_for(*path));
    const bool html = type.starts_with("text/html");
    std::string bytes(reinterpret_cast<const char*>(body->data), body->size);
    if (html) bytes = with_bridge(std::move(bytes));
    const std::string tag = "\"" + sha256_hex16(bytes) + "\"";
    HttpHeaders headers{{"Content-Security-Policy", csp_},
                        {"Cache-Control", html ? "no-cache" : "max-age=86400"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"ETag", tag}};
    if (req.header("If-None-Match") == std::string_view(tag)) return (void)ex.send({304, type, headers, ""});
    ex.send({200, type, std::move(headers), std::move(bytes)});  // for HEAD the server sends the head alone
  }

  // Page commands run on the main thread, as the window's event loop runs them.
  void run_on_main(shell::PageCall call, Resolver resolve) {
    app_.post_to_main([this, call = std::move(call), resolve = std::move(resolve)]() mutable {
      try {
        if (!dispatch_command(app_, call.name, std::move(call.args), resolve))
          resolve(Answer::refuse(command_not_found_text(call.name)));
      } catch (...) {
        resolve(Answer::refuse("The command " + call.name + " failed inside the native side."));
      }
      resolve = nullptr;
    });
  }

  void call(const HttpRequest& req, HttpExchange& ex) {
    if (req.method != "POST") return send(ex, 405, "text/plain", "method not allowed");
    const auto type = req.header("Content-Type");
    const bool framed = type && type->starts_with("application/octet-stream");
    auto parsed = framed ? shell::parse_framed_call(req.body) : shell::parse_page_call(req.body);
    if (!parsed.ok()) return send(ex, 200, "application/json", shell::reply_envelope(Answer::refuse(parsed.error())));
    const std::string name = parsed->name;
    // The bridge marks the calls a leaving page sent. Held back, such a call is answered at
    // once (its page is gone and hears nothing) and runs later; it is counted until it ran.
    if (options_.delayed_leaving.count() > 0 && req.header("X-Vantrel-Leaving")) {
      held_leaving_.fetch_add(1);
      struct Ran {
        std::atomic<int>& count;
        ~Ran() { count.fetch_sub(1); }
      };
      auto ran = std::shared_ptr<Ran>(new Ran{held_leaving_});
      const bool spawned = platform::spawn_detached([this, call = std::move(parsed).value(), ran]() mutable {
        std::this_thread::sleep_for(options_.delayed_leaving);
        run_on_main(std::move(call), [ran](Answer) {});
      });
      if (!spawned) return send(ex, 503, "text/plain", "the held call could not be kept");
      return send(ex, 200, "application/json",
                  shell::reply_envelope(Answer::refuse("The page left before " + name + " ran.")));
    }
    auto pending = std::make_shared<PendingCall>();
    {
      auto guard = std::make_shared<CallGuard>(name, pending);
      run_on_main(std::move(parsed).value(), [guard](Answer a) { guard->answer(std::move(a)); });
    }
    std::optional<Wire> wire = pending->wait(options_.call_timeout);
    if (!wire)
      wire = Wire{shell::reply_envelope(Answer::refuse("The command " + name + " did not answer within " +
                                                       std::to_string(options_.call_timeout.count()) + " ms.")),
                  false};
    for (const auto& [command, delay] : options_.delayed_answers)
      if (command == name) std::this_thread::sleep_for(delay);
    send(ex, 200, wire->framed ? "application/octet-stream" : "application/json", wire->body);
  }

  void eval_script(const HttpRequest& req, HttpExchange& ex) {
    std::optional<std::string> script = app_.shelf().take(req.path.substr(std::string_view(kEvalPath).size()));
    if (!script) return send(ex, 404, "text/plain", "not found");
    send(ex, 200, "text/javascript; charset=utf-8", std::move(*script));
  }

  void close_request(const HttpRequest& req, HttpExchange& ex) {
    if (req.method != "POST") return send(ex, 405, "text/plain", "method not allowed");
    app_.post_to_main([this] { request_quit(app_); });
    send(ex, 204, "text/plain", "");
  }

  void emit(const HttpRequest& req, HttpExchange& ex) {
    if (req.method != "POST") return send(ex, 405, "text/plain", "method not allowed");
    // Depth-capped like every call: a deep body must not overflow the parser's stack.
    std::optional<json> parsed = parse_json_capped(req.body, shell::kMaxCallDepth);
    if (!parsed || !parsed->is_object() || !parsed->contains("event") || !(*parsed)["event"].is_string())
      return send(ex, 400, "text/plain", "expected {\"event\": name, \"payload\": value}");
    const json& body = *parsed;
    const bool sent = app_.emit(body["event"].get<std::string>(), body.value("payload", json()));
    send(ex, 200, "application/json", json{{"sent", sent}}.dump());
  }

  void state(HttpExchange& ex) {
    json watch = json::object();
    {
      auto locked = lock_page_watch();
      const PageWatchRecord& r = locked.record;
      watch["beats"] = r.last_beat.has_value();
      watch["lastSeq"] = r.last_seq;
      watch["state"] = page_state_word(r.state);
      watch["stalled"] = r.stalled;
      watch["sinceLastBeatMs"] =
          r.last_beat
              ? json(std::chrono::duration_cast<std::chrono::milliseconds>(platform::now() - *r.last_beat).count())
              : json(nullptr);
    }
    watch["running"] = process_page_watch().running();
    json out = json::object();
    out["streams"] = hub_.count();
    out["watch"] = watch;
    out["leavingHeld"] = held_leaving_.load();
    send(ex, 200, "application/json", out.dump());
  }

  Options options_;
  std::string csp_;
  shell::PageSource pages_;
  const std::string secret_;
  std::atomic<bool> port_set_{false};
  std::atomic<int> held_leaving_{0};   // calls of a leaving page held back and not yet run
  std::string own_host_, own_origin_;  // written once, before port_set_
  EventHub hub_;
  HostApp app_{hub_};
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "page_host: %s\nusage: page_host --page-dir DIR --data-dir DIR [--app-exe PATH] [--port N] "
               "[--call-timeout-ms N] [--read-timeout-ms N] [--max-body-bytes N] [--delay-answer COMMAND:MS] "
               "[--delay-leaving MS]\n",
               why.c_str());
  std::exit(2);
}

// A whole number in plain decimal digits (no sign); nothing else.
std::optional<std::uint64_t> plain_number(const std::string& digits) {
  if (!text::is_decimal_digits(digits)) return std::nullopt;
  return text::parse_decimal(digits);
}

// A port of 1 to 65535, in plain decimal; anything else is refused rather than wrapped.
std::uint16_t port_of(const std::string& value) {
  const auto port = plain_number(value);
  if (!port || *port < 1 || *port > 65535) usage("--port takes a number from 1 to 65535");
  return static_cast<std::uint16_t>(*port);
}

// Milliseconds from 0 to a minute, in plain decimal; nothing else.
std::optional<std::chrono::milliseconds> delay_ms_of(const std::string& ms) {
  const auto n = plain_number(ms);
  if (!n || *n > 60000) return std::nullopt;
  return std::chrono::milliseconds(*n);
}

// The value of a numeric option, or the usage line naming it.
std::uint64_t number_of(const std::string& flag, const std::string& value) {
  const auto n = plain_number(value);
  if (!n) usage("bad value for " + flag);
  return *n;
}

// "COMMAND:MS", the delay at most a minute.
std::pair<std::string, std::chrono::milliseconds> delay_of(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) usage("--delay-answer takes COMMAND:MS");
  const auto ms = delay_ms_of(text.substr(colon + 1));
  if (!ms) usage("--delay-answer takes COMMAND:MS with MS from 0 to 60000");
  return {text.substr(0, colon), *ms};
}

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) usage(flag + " needs a value");
    const std::string value = argv[++i];
    if (flag == "--page-dir")
      o.page_dir = value;
    else if (flag == "--data-dir")
      o.data_dir = value;
    else if (flag == "--app-exe")
      o.app_exe = value;
    else if (flag == "--port")
      o.port = port_of(value);
    else if (flag == "--call-timeout-ms")
      o.call_timeout = std::chrono::milliseconds(number_of(flag, value));
    else if (flag == "--read-timeout-ms")
      o.limits.read_timeout = std::chrono::milliseconds(number_of(flag, value));
    else if (flag == "--max-body-bytes")
      o.limits.max_body_bytes = static_cast<std::size_t>(number_of(flag, value));
    else if (flag == "--delay-answer")
      o.delayed_answers.push_back(delay_of(value));
    else if (flag == "--delay-leaving") {
      const auto ms = delay_ms_of(value);
      if (!ms) usage("--delay-leaving takes MS from 0 to 60000");
      o.delayed_leaving = *ms;
    } else
      usage("unknown option " + flag);
  }
  if (o.page_dir.empty()) usage("--page-dir is required");
  if (o.data_dir.empty() || o.data_dir[0] != '/') usage("--data-dir is required, as an absolute path");
  return o;
}

}  // namespace
}  // namespace vantrel::tools

int main(int argc, char** argv) {
  const pid_t started_by = ::getppid();
  using namespace vantrel;
  // The agent programs' keepers and the speech load check are started from this same
  // executable, as the app starts its own.
  if (std::optional<int> code = run_child_role(argc, argv)) return *code;
  // A test file that dies without stopping its host leaves no host holding the door's port for
  // the test files after it: the host ends with it.
  if (platform::tie_to_parent(started_by, SIGTERM) != platform::ParentTie::Tied) return 1;
  std::signal(SIGPIPE, SIG_IGN);
  tools::Options options = tools::read_options(argc, argv);
  // The runtime home is made in the data folder the test named, never in a real user's.
  ::setenv("LOCALAPPDATA", options.data_dir.c_str(), 1);
  // The stamp the page asks for is the app's, when the test names the app's executable.
  if (!options.app_exe.empty()) fingerprint_executable_at(options.app_exe);
  const std::string app_exe = options.app_exe;
  const std::uint16_t port = options.port;
  const tools::HttpLimits limits = options.limits;
  static tools::PageHost host(std::move(options), build_app_context().content_security_policy);

  setup_app(host.app());
  // The door starts the Desktop-AI bridge as the app would: the app's executable, not this host.
  if (auto door = host.app().state<DoorState>(); door && !app_exe.empty()) door->bridge_program = app_exe;
  // So do the seats' programs, whose bridge child is the app's stdio bridge.
  if (auto seats = host.app().state<SeatBridge>()) seats->own_program = app_exe;

  static tools::LoopbackHttpServer server(
      limits, [](const tools::HttpRequest& r, tools::HttpExchange& e) { host.handle(r, e); });
  auto bound = server.start(port);
  if (!bound.ok()) {
    std::fprintf(stderr, "page_host: cannot listen: %s\n", bound.error().c_str());
    return 1;
  }
  host.set_port(bound.value());
  std::printf("page host secret: %s\n", host.secret().c_str());
  std::printf("page host listening on http://127.0.0.1:%u/\n", static_cast<unsigned>(bound.value()));
  std::fflush(stdout);
  const int code = host.app().run();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
