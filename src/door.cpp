/*
 * Opens a loopback listener on a port the system picks, keeps the table of calls waiting for a
 * reply, and runs a loop that accepts connections and closes them at once. The table and the
 * page-ready flag share one mutex, held only for the lookup or change itself.
 */
#include "door.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/random.h"

namespace vantrel {

Result<platform::Listener, std::string> bind_loopback(const std::string& host, std::uint16_t port) {
  return platform::listen_tcp(host, port);
}

std::string make_token(const std::string& prefix) { return prefix + "-" + platform::to_hex(platform::random_bytes(24)); }

DoorBinder system_door_binder() {
  return DoorBinder{[] { return bind_loopback("127.0.0.1", 0); },
                    [](const platform::Listener& l) { return l.local_port(); }};
}

// If the system offers 8890 and then 40001, the first listener waits in `refused` while the second
// is bound, and is closed once 40001 is chosen.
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
      chosen = std::move(bound).value();
      break;
    }
    refused.push_back(std::move(bound).value());
    if (refused.size() >= kMaxDoorBinds) return err(std::string("the OS kept offering forbidden ports for the door"));
  }
  refused.clear();
  auto port = binder.port_of(chosen);
  if (!port.ok()) return err("the door port could not be read back: " + port.error());
  return OpenDoor{std::move(chosen), port.value()};
}

bool DoorState::await_reply(std::uint64_t id, ReplySlot slot) {
  std::lock_guard<std::mutex> lock(mu_);
  // On a taken id emplace leaves the earlier slot in place, so the first caller still gets its
  // reply.
  return waiting_.emplace(id, std::move(slot)).second;
}

DoorState::ReplySlot DoorState::take_reply_slot(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return nullptr;
  // The slot leaves the table under the lock, so a second reply for the same id finds nothing. The
  // caller runs it after the lock is released.
  ReplySlot slot = std::move(it->second);
  waiting_.erase(it);
  return slot;
}

bool DoorState::page_ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  return page_ready_;
}

void DoorState::set_page_ready(bool ready) {
  std::lock_guard<std::mutex> lock(mu_);
  page_ready_ = ready;
}

void door_accept_loop(const platform::Listener& listener, DoorState&, AppHandle&) {
  for (;;) {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process executes, which could
    // otherwise hold the connection open after the close below.
    const int conn = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) {
      ::close(conn);
      continue;
    }
    // The first group concerns one call or one connection, so the loop retries at once.
    switch (errno) {
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
        continue;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        // Out of descriptors or memory for now: the queue keeps the peer until there is room.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      default:
        return;  // the listener is gone
    }
  }
}

}  // namespace vantrel
