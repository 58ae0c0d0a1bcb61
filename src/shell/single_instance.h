#pragma once
// The single-instance guard: one desktop process per user and runtime-home base. The first
// launch listens on an abstract Unix socket; a later launch hands its arguments and working
// folder to it over that socket and ends, before anything else of its start-up runs.
//
// The socket lives in the abstract namespace, so it vanishes with its process (no stale file
// to clean up) and is never inherited by children (close-on-exec). Abstract sockets are
// visible to every user, so both ends check that the peer runs as the same user.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::shell {

struct Handover {
  std::vector<std::string> args;  // the second launch's arguments, program path first
  std::string cwd;                // its working folder
};

struct GuardLimits {
  std::chrono::milliseconds read_timeout{2000};  // per handover, on both ends
  std::size_t max_message = 64 * 1024;           // bytes of one handover message
};

// A running listener; handovers reach `on_handover` on its own thread.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;  // stops listening and joins the thread
};

struct GuardOutcome {
  enum class Kind { First, HandedOver, Unavailable };
  Kind kind = Kind::Unavailable;
  std::unique_ptr<InstanceListener> listener;  // Kind::First only
  std::string problem;                         // Kind::Unavailable: why there is no guard
};

// The socket name for a user and a runtime-home base ("vantrel-{uid}-{digest of base}").
std::string instance_socket_name(uid_t uid, const std::string& base);

// Becomes the running instance for `name`, or hands `mine` over to the one that runs.
GuardOutcome claim_single_instance(const std::string& name, const Handover& mine,
                                   std::function<void(Handover)> on_handover, GuardLimits limits = {});

// The message a second launch sends, and its reading. Exposed for tests.
std::string encode_handover(const Handover& h, std::size_t max_message);
bool decode_handover(const std::string& message, Handover& out);

}  // namespace vantrel::shell
