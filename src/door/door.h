#pragma once
// The board door: a loopback HTTP listener inside the desktop process through which the
// Desktop-AI server (path /door) and the stdio bridge (path /resident-mcp) reach the board
// page. Its state, how it opens, the accept loop and the checks every request passes.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/result.h"
#include "host/app.h"
#include "net/door_http.h"
#include "net/http_port.h"
#include "platform/net.h"

namespace vantrel {

// Ports the door never takes: the Desktop-AI MCP server's neighbours and the page's dev server.
inline constexpr std::uint16_t kForbiddenDoorPorts[] = {8887, 8890, 8971, 8972};
inline constexpr std::size_t kMaxDoorBinds = 8;
// Where the Desktop-AI server listens for invited clients.
inline constexpr std::uint16_t kDesktopAiPort = 8791;

// Binds and listens on `host` and `port`; answers the listener or the system's error.
Result<platform::Listener, std::string> bind_loopback(const std::string& host, std::uint16_t port);

// A fresh bearer token: the prefix, a hyphen and 48 lowercase hexadecimal digits from the
// system's random source.
std::string make_token(const std::string& prefix);

// How the door gets its listeners; tests script the ports the "system" offers.
struct DoorBinder {
  std::function<Result<platform::Listener, std::string>()> bind;
  std::function<Result<std::uint16_t, std::string>(const platform::Listener&)> port_of;
};
DoorBinder system_door_binder();  // 127.0.0.1, port 0

struct OpenDoor {
  platform::Listener listener;
  std::uint16_t port = 0;
};
// Binds until the system offers a port that is not forbidden, holding refused listeners open
// meanwhile so the same port is not offered again; at most 8 binds. The error is the reason.
Result<OpenDoor, std::string> bind_door_port(const DoorBinder& binder);

// The Desktop-AI bridge child as the door keeps it.
struct BridgeChild {
  pid_t pid = -1;
  int pidfd = -1;     // readable once the child ended
  int stdin_fd = -1;  // the writing end of its standard input: the child ends when it closes
};

// The door's managed state, shared by the accept thread, every connection and the page
// commands. Tokens and port never change once it is built.
struct DoorState {
  DoorState(std::string door, std::string bridge, OpenDoor open)
      : door_token(std::move(door)),
        bridge_token(std::move(bridge)),
        port(open.port),
        listener(std::move(open.listener)) {}
  ~DoorState();

  const std::string door_token;
  const std::string bridge_token;
  const std::uint16_t port;
  platform::Listener listener;

  std::atomic<std::uint64_t> next_call_id{0};
  // Raised by every tool list the page granted on /resident-mcp.
  std::atomic<std::uint64_t> tool_lists{0};
  std::atomic<bool> ready{false};
  ConnectionGate gate{kMaxConnections};

  // What tests shorten: how long one second of the door's own time-outs lasts, the request
  // reader's limits, the bridge child's program and port, the health watch's pace.
  std::chrono::milliseconds second{1000};
  HttpReadLimits reads;
  std::string bridge_program;  // empty: this executable
  std::uint16_t desktop_ai_port = kDesktopAiPort;
  std::chrono::milliseconds health_window{5000};
  std::chrono::milliseconds health_pause{120};
  // Test builds: where the port and the tokens are written for the test that named the file.
  std::string secrets_file;

  using ReplySlot = std::function<void(const json& reply)>;
  // Registers the slot a door call waits on; false when the id is taken.
  bool await_reply(std::uint64_t id, ReplySlot slot);
  // Removes and answers the slot waiting under `id`; null when none waits (any more).
  ReplySlot take_reply_slot(std::uint64_t id);
  std::size_t waiting_calls() const;

  bool page_ready() const { return ready.load(); }
  void set_page_ready(bool r) { ready.store(r); }

  // The bridge child, under its own lock (never held with the reply slots').
  std::mutex child_mu;
  std::optional<BridgeChild> child;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, ReplySlot> waiting_;
};

// Opens the door once at start-up: the listener, both tokens, the managed state, the accept
// thread and one line on standard error. A door that cannot open leaves the app without one.
void open_app_door(AppHandle& app);

// Connections that have not finished their head yet; one more closes the oldest of them.
inline constexpr std::size_t kMaxWaitingConnections = 128;

// The body of the door's accept thread: reads every request's head there, and serves each one
// its head admits on a thread of its own, at most 256 at once (the next is told the server is
// busy); returns only when the listener is closed.
void door_accept_loop(const platform::Listener& listener, DoorState& state, AppHandle& app);

// The checks of a request's head, in order, each refusal a door reply; an admitted request is
// served once its body (at most `reads.max_body_bytes`) is read.
HttpAdmission admit_door_request(const HttpRequest& head, DoorState& state, AppHandle& app);

// {"ok": false, "reason": text}
json door_refusal(const std::string& text);
// Writes the value's compact JSON as a door reply; a failed write is ignored.
void send_door_reply(HttpStream& stream, int status, const json& value, const HttpHeaderList& extra = {});

// 1 to 64 bytes of "a".."z", "0".."9" and "_", not starting with a digit.
bool usable_door_verb(std::string_view verb);

}  // namespace vantrel
