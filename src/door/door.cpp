/*
 * Opens the app's door on a loopback port and answers HTTP requests there. Start-up binds the
 * port, builds the shared state with two fresh tokens, hands it to the app and starts a detached
 * accept thread. That thread sets up the serving rules, and each request head then passes the
 * admission checks before a handler for its path is chosen. Calls to /door are forwarded to the
 * page, and /resident-mcp has its own handler and its own token. Inside the state, one mutex
 * guards the waiting calls and the page-ready flag, and another guards the child.
 */
#include "door/door.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/json_read.h"
#include "door/door_bridge.h"
#include "door/door_page.h"
#include "door/door_resident.h"
#include "door/mcp_shared.h"
#include "host/log.h"
#include "net/http_port.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/threads.h"

namespace vantrel {

Result<platform::Listener, std::string> bind_loopback(const std::string& host, std::uint16_t port) {
  return platform::listen_tcp(host, port);
}

std::string make_token(const std::string& prefix) {
  return prefix + "-" + platform::to_hex(platform::random_bytes(24));
}

DoorBinder system_door_binder() {
  return DoorBinder{[] { return bind_loopback("127.0.0.1", 0); },
                    [](const platform::Listener& l) { return l.local_port(); }};
}

Result<OpenDoor, std::string> bind_door_port(const DoorBinder& binder) {
  // Closed on every way out of this function; only the chosen listener leaves it.
  std::vector<platform::Listener> refused;
  platform::Listener chosen;
  for (;;) {
    auto bound = binder.bind();
    if (!bound.ok()) return err("no loopback port could be bound: " + bound.error());
    auto port = binder.port_of(bound.value());
    if (!port.ok()) return err("the bound door port could not be read: " + port.error());
    const bool forbidden = std::find(std::begin(kForbiddenDoorPorts), std::end(kForbiddenDoorPorts), port.value()) !=
                           std::end(kForbiddenDoorPorts);
    if (!forbidden) {
      // Calling value() on the moved result picks the rvalue overload, so the listener is moved
      // out of it and not copied.
      chosen = std::move(bound).value();
      break;
    }
    refused.push_back(std::move(bound).value());
    // The count is checked after the push, so the eighth forbidden port ends the search before a
    // ninth bind.
    if (refused.size() >= kMaxDoorBinds) return err(std::string("the OS kept offering forbidden ports for the door"));
  }
  refused.clear();
  auto port = binder.port_of(chosen);
  if (!port.ok()) return err("the door port could not be read back: " + port.error());
  return OpenDoor{std::move(chosen), port.value()};
}

// Takes `child_mu` so the two descriptors are not closed while another thread is using the child
// under the same lock.
DoorState::~DoorState() {
  std::lock_guard<std::mutex> lock(child_mu);
  if (child) {
    platform::close_descriptor(child->stdin_fd);
    platform::close_descriptor(child->pidfd);
  }
}

bool DoorState::await_reply(std::uint64_t id, ReplySlot slot) {
  std::lock_guard<std::mutex> lock(mu_);
  // A false answer means an earlier call still waits under this id; its slot is left untouched.
  return waiting_.emplace(id, std::move(slot)).second;
}

DoorState::ReplySlot DoorState::take_reply_slot(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return nullptr;
  // Moving the slot out and erasing its entry under one lock means that of two threads taking the
  // same id, one gets the slot and the other null.
  ReplySlot slot = std::move(it->second);
  waiting_.erase(it);
  return slot;
}

std::size_t DoorState::waiting_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  // This is a snapshot: other threads may add or take calls as soon as the lock is released.
  return waiting_.size();
}

void open_app_door(AppHandle& app) {
  auto door = bind_door_port(system_door_binder());
  // Failing to open the door does not stop the app. It returns before `manage`, so no DoorState is
  // registered on this path.
  if (!door.ok()) {
    say_on_stderr("vantrel startup degraded: seat-door: " + door.error());
    return;
  }
  // Copied out now because the next statement moves the door into the state, and the last line
  // still needs the number.
  const std::uint16_t port = door->port;
  auto state = std::make_shared<DoorState>(make_token("door"), make_token("bridge"), std::move(door).value());
  // Must come before the state is shared and the thread starts, because the accept loop copies
  // `reads` into its rules once.
  configure_door_for_tests(*state);
  app.manage<DoorState>(state);
  // The state lives as long as the process, so the thread may hold it for good.
  if (!platform::spawn_detached([state, &app] {
        platform::set_current_thread_name("door-accept");
        door_accept_loop(state->listener, *state, app);
      }))
    panic("failed to spawn thread");
  say_on_stderr("vantrel door open on 127.0.0.1:" + std::to_string(port));
}

// Builds the rules once and leaves the serving to serve_http_port. The callbacks hold plain
// references to the state and the app, and `served` points at the gate inside the state without
// owning it, so both objects must outlive all connections.
void door_accept_loop(const platform::Listener& listener, DoorState& state, AppHandle& app) {
  auto rules = std::make_shared<HttpPortRules>();
  rules->reads = state.reads;
  rules->head_time = state.reads.whole_request;
  rules->max_waiting = kMaxWaitingConnections;
  // The state outlives every connection (it lives as long as the process).
  rules->served = std::shared_ptr<ConnectionGate>(std::shared_ptr<void>(), &state.gate);
  // Rendered once here, so this reply does not have to be built again for each connection.
  rules->busy = write_door_http_reply(503, compact_json(door_refusal(kBusyText)));
  rules->admit = [&state, &app](const HttpRequest& head) { return admit_door_request(head, state, app); };
  // Whatever the kind of read fault, the peer gets status 400 with the reader's own words as the
  // reason.
  rules->unreadable = [](HttpReadFault, const std::string& why) {
    return write_door_http_reply(400, compact_json(door_refusal(why)));
  };
  serve_http_port(listener, std::move(rules));
}

json door_refusal(const std::string& text) {
  json out = json::object();
  out["ok"] = false;
  out["reason"] = text;
  return out;
}

// The result of the write is dropped on purpose: if the peer has gone, there is nobody left to
// tell.
void send_door_reply(HttpStream& stream, int status, const json& value, const HttpHeaderList& extra) {
  (void)stream.write(write_door_http_reply(status, compact_json(value), extra));
}

// Accepts 1 to 64 bytes of lowercase letters, digits and underscores, not starting with a digit:
// "open_tab" passes, "2tab" and "Open" do not.
bool usable_door_verb(std::string_view verb) {
  if (verb.empty() || verb.size() > 64 || (verb.front() >= '0' && verb.front() <= '9')) return false;
  return std::all_of(verb.begin(), verb.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

namespace {

// Only a body that is not JSON gets status 400. A bad verb or a failed page call answers 200 with
// `ok` false, so a caller has to read the body and not just the status.
void serve_door_call(HttpStream& stream, const HttpRequest& request, DoorState& state, AppHandle& app) {
  const std::optional<json> body = parse_json_capped(request.body, kMcpJsonDepth);
  if (!body) return send_door_reply(stream, 400, door_refusal("the door body was not JSON"));
  auto verb = body->is_object() ? body->find("verb") : body->end();
  // The order of the tests matters: the iterator is read only once it is known to point at a
  // member, and get<std::string>() would throw on a value that is not a string.
  if (!body->is_object() || verb == body->end() || !verb->is_string() || !usable_door_verb(verb->get<std::string>()))
    return send_door_reply(stream, 200, door_refusal("the door call named no usable verb"));
  const std::string name = verb->get<std::string>();
  // Missing `args` become an empty object; a given value is passed on as it is, whatever its type.
  const json args = body->contains("args") ? (*body)["args"] : json::object();
  auto answer = forward_door_call_to_page(state, app, name, args, page_call_timeout_secs(name));
  send_door_reply(stream, 200, answer.ok() ? answer.value() : door_refusal(answer.error()));
}

}  // namespace

// Decides on the request head alone. The path is matched before the bearer, so an unknown path
// answers 404 whatever token it carries, and each path accepts only its own token: the door token
// on /resident-mcp gets 401.
HttpAdmission admit_door_request(const HttpRequest& head, DoorState& state, AppHandle& app) {
  const auto refuse = [](int status, const char* why) {
    return HttpAdmission::refuse(write_door_http_reply(status, compact_json(door_refusal(why))));
  };
  // A connection from this machine may still be made for a foreign web page. Browsers name that
  // page in Origin, and Host shows when another name was made to resolve to 127.0.0.1.
  if (!origin_is_loopback(head.headers)) return refuse(403, "forbidden non-loopback Origin");
  if (!host_is_loopback(head.headers)) return refuse(403, "forbidden non-loopback Host");
  if (head.method() != "POST") return refuse(405, "the door answers POST only");
  const std::string path = head.path();
  if (path == "/resident-mcp") {
    if (!bearer_matches(head.headers, state.bridge_token)) return refuse(401, "the bridge bearer is missing or wrong");
    return HttpAdmission::admit(state.reads.max_body_bytes, [&state, &app](HttpStream& stream, HttpRequest& request) {
      (void)stream.write(serve_resident_mcp(request, state, app));
    });
  }
  if (path != "/door") return refuse(404, "not found");
  if (!bearer_matches(head.headers, state.door_token)) return refuse(401, "the door bearer is missing or wrong");
  // The handler runs after this function has returned, so it captures the long-lived state and app
  // by reference but nothing from `head`.
  return HttpAdmission::admit(state.reads.max_body_bytes, [&state, &app](HttpStream& stream, HttpRequest& request) {
    serve_door_call(stream, request, state, app);
  });
}

}  // namespace vantrel
