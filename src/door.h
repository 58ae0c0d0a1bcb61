#pragma once
// The board door as the start-up opens it: a loopback listener at a port the system chooses,
// never one of the ports other Vantrel services use, and the door's managed state.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app.h"
#include "platform/net.h"
#include "result.h"

namespace vantrel {

// Ports the door never takes: the Desktop-AI MCP server's neighbours and the page's dev server.
inline constexpr std::uint16_t kForbiddenDoorPorts[] = {8887, 8890, 8971, 8972};
inline constexpr std::size_t kMaxDoorBinds = 8;

// Binds and listens on `host` and `port`; answers the listener or the system's error.
Result<platform::Listener, std::string> bind_loopback(const std::string& host, std::uint16_t port);

// A fresh bearer token: the prefix, a hyphen and 48 lowercase hexadecimal digits.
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

// The door's managed state: tokens, port, the listener (kept open for the accept loop), the
// table of door calls waiting for the page's reply, and whether the page is ready.
struct DoorState {
  DoorState(std::string door, std::string bridge, OpenDoor open)
      : door_token(std::move(door)), bridge_token(std::move(bridge)), port(open.port), listener(std::move(open.listener)) {}

  const std::string door_token;
  const std::string bridge_token;
  const std::uint16_t port;
  platform::Listener listener;

  using ReplySlot = std::function<void(const json& reply)>;
  // Registers the slot a door call waits on; false when the id is taken.
  bool await_reply(std::uint64_t id, ReplySlot slot);
  // Removes and answers the slot waiting under `id`; null when none waits (any more).
  ReplySlot take_reply_slot(std::uint64_t id);

  bool page_ready() const;
  void set_page_ready(bool ready);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, ReplySlot> waiting_;
  bool page_ready_ = false;
};

// The body of the door's accept thread: takes every connection for the life of the process
// (it returns only when the listener is closed). The door's verbs are not part of this build,
// so each connection is closed as soon as it is taken: a peer learns at once that nobody
// answers, instead of waiting unanswered in the listener's queue.
void door_accept_loop(const platform::Listener& listener, DoorState& state, AppHandle& app);

}  // namespace vantrel
