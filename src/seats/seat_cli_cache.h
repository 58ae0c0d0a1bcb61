#pragma once
// The latest lookup of Claude Code and of Codex, kept for the whole process: filled once at
// start-up, refreshed in the background once it is older than 30 seconds, taken afresh by the
// connect checks and the sign-in. Also the command `resident_sign_in`, which starts Claude
// Code's own sign-in program for the user.
#include <optional>

#include "seats/seat_discovery.h"

namespace vantrel {

void cache_seat_cli(SeatKind kind, std::optional<CliResolution> value);
void forget_seat_cli(SeatKind kind);
// Keeps the value but makes it stale, so the next look answers it and refreshes it.
void mark_seat_cli_stale(SeatKind kind);
// At once and without probing: the cached value (nothing while none is known); starts one
// background refresh when the value is missing or stale and none runs for it yet.
std::optional<CliResolution> cached_seat_cli(SeatKind kind);
// Blocking: the cached value while fresh, else a new lookup (stored).
std::optional<CliResolution> fresh_seat_cli(SeatKind kind);
// The start-up thread's body: looks up Claude Code, then Codex, and stores both.
void warm_seat_cli_cache();
// Test builds: how many background refreshes have started in this process.
std::size_t seat_cli_refreshes_started();

// The body of `resident_sign_in`: {"ok": true, "started": bool, "signedIn": ...} or
// {"ok": false, "reason"}.
json sign_in_claude();

}  // namespace vantrel
