#include "seats/seat_cli_cache.h"

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "platform/child_group.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

struct Cached {
  std::optional<CliResolution> value;
  platform::Instant stored;
  bool stale = false;
};

// Never held together, never held while a program runs. Made once and never destroyed: a
// lookup thread may still be running while the process exits.
struct CacheState {
  std::mutex cache_mu;
  std::map<SeatKind, Cached> cache;
  std::mutex flight_mu;
  std::set<SeatKind> in_flight;
};
CacheState& state() {
  static CacheState* const s = new CacheState;
  return *s;
}
std::atomic<std::size_t> g_refreshes{0};

bool fresh(const Cached& c) { return !c.stale && platform::now() - c.stored < seat_timings().cache_fresh; }

void refresh_seat_cli(SeatKind kind) {
  cache_seat_cli(kind, resolve_seat_cli(kind));
  // Out of the set only once the value is in, so a poll in between starts no second refresh.
  std::lock_guard<std::mutex> lock(state().flight_mu);
  state().in_flight.erase(kind);
}

}  // namespace

void cache_seat_cli(SeatKind kind, std::optional<CliResolution> value) {
  std::lock_guard<std::mutex> lock(state().cache_mu);
  state().cache[kind] = Cached{std::move(value), platform::now(), false};
}

void forget_seat_cli(SeatKind kind) {
  std::lock_guard<std::mutex> lock(state().cache_mu);
  state().cache.erase(kind);
}

void mark_seat_cli_stale(SeatKind kind) {
  std::lock_guard<std::mutex> lock(state().cache_mu);
  if (auto it = state().cache.find(kind); it != state().cache.end()) it->second.stale = true;
}

std::optional<CliResolution> cached_seat_cli(SeatKind kind) {
  std::optional<CliResolution> answer;
  {
    std::lock_guard<std::mutex> lock(state().cache_mu);
    if (auto it = state().cache.find(kind); it != state().cache.end()) {
      answer = it->second.value;
      if (fresh(it->second)) return answer;
    }
  }
  {
    std::lock_guard<std::mutex> lock(state().flight_mu);
    if (!state().in_flight.insert(kind).second) return answer;
  }
  ++g_refreshes;
  if (!platform::spawn_detached([kind] {
        platform::set_current_thread_name("seat-lookup");
        refresh_seat_cli(kind);
      })) {
    std::lock_guard<std::mutex> lock(state().flight_mu);
    state().in_flight.erase(kind);
  }
  return answer;
}

std::optional<CliResolution> fresh_seat_cli(SeatKind kind) {
  {
    std::lock_guard<std::mutex> lock(state().cache_mu);
    if (auto it = state().cache.find(kind); it != state().cache.end() && fresh(it->second)) return it->second.value;
  }
  std::optional<CliResolution> found = resolve_seat_cli(kind);
  cache_seat_cli(kind, found);
  return found;
}

void warm_seat_cli_cache() {
  for (SeatKind kind : {SeatKind::Claude, SeatKind::Codex}) cache_seat_cli(kind, resolve_seat_cli(kind));
}

std::size_t seat_cli_refreshes_started() { return g_refreshes.load(); }

json sign_in_claude() {
  auto refusal = [](std::string reason) {
    json out = json::object();
    out["ok"] = false;
    out["reason"] = std::move(reason);
    return out;
  };
  forget_seat_cli(SeatKind::Claude);
  std::optional<CliResolution> found = fresh_seat_cli(SeatKind::Claude);
  if (!found) return refusal("Claude Code is not installed on this machine.");
  json out = json::object();
  out["ok"] = true;
  if (found->signed_in == true) {
    out["started"] = false;
    out["signedIn"] = true;
    return out;
  }
  // Claude Code's own sign-in runs on its own: no streams of ours, no secret, not in the group
  // (it may outlive the app, as the user's sign-in should).
  platform::SpawnRequest req;
  req.program = found->launch_path;
  req.args = {"auth", "login", "--claudeai"};
  auto child = platform::spawn_process(req, platform::SpawnStyle{false, true, true, true});
  if (!child.ok())
    return refusal("Claude Code's sign-in could not be started (" + platform::fs_error(child.error().error).text +
                   ").");
  platform::Child c = std::move(child).value();
  const auto wait_for_sign_in = [c]() mutable {
    platform::set_current_thread_name("seat-sign-in");
    int st = 0;
    while (::waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
    }
    platform::close_descriptor(c.pidfd);
    // Kept, not forgotten: until the refresh is in, polls still show the program as it was.
    mark_seat_cli_stale(SeatKind::Claude);
  };
  if (!platform::spawn_detached(wait_for_sign_in)) {
    // Nobody would reap it; it still runs on its own.
    platform::close_descriptor(c.pidfd);
  }
  out["started"] = true;
  out["signedIn"] = found->signed_in ? json(false) : json(nullptr);
  return out;
}

}  // namespace vantrel
