/*
 * Keeps one set of time limits for the whole process, filled on the first call of seat_timings and
 * handed out as a copy under a lock. Test builds can change single values from a JSON file or
 * replace the whole set.
 */
#include "seats/seat_timings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/json_read.h"
#include "platform/files.h"

namespace vantrel {

namespace {

std::mutex g_mu;
// Empty until first asked for; g_mu guards it.
std::optional<SeatTimings> g_timings;

SeatTimings load() {
  SeatTimings t;
#ifdef VANTREL_TEST_BUILD
  const char* file = std::getenv("VANTREL_TEST_SEAT_TIMINGS");
  if (!file || !*file) return t;
  auto text = platform::files().read_file(file, 1 << 16);
  if (!text.ok()) return t;
  std::optional<json> j = parse_json_capped(text.value());
  if (!j || !j->is_object()) return t;
  const struct {
    const char* key;
    SeatTimings::ms SeatTimings::*field;
  } kKeys[] = {
      {"probeMs", &SeatTimings::probe},
      {"probeDrainMs", &SeatTimings::probe_drain},
      {"cacheFreshMs", &SeatTimings::cache_fresh},
      {"toolsWaitMs", &SeatTimings::tools_wait},
      {"pollMs", &SeatTimings::poll},
      {"turnBudgetMs", &SeatTimings::turn_budget},
      {"codexInitializeMs", &SeatTimings::codex_initialize},
      {"codexThreadStartMs", &SeatTimings::codex_thread_start},
      {"codexTurnStartMs", &SeatTimings::codex_turn_start},
      {"writePatienceMs", &SeatTimings::write_patience},
      {"stopWriteMs", &SeatTimings::stop_write},
      {"endWaitMs", &SeatTimings::end_wait},
      {"catalogProbeMs", &SeatTimings::catalog_probe},
      {"cursorListMs", &SeatTimings::cursor_list},
      {"cursorChatMs", &SeatTimings::cursor_chat},
      {"cursorBudgetMs", &SeatTimings::cursor_budget},
      {"cursorDrainMs", &SeatTimings::cursor_drain},
  };
  // A key that is missing, negative, fractional or not a number leaves its default alone, so
  // {"pollMs": 5} changes poll only.
  for (const auto& k : kKeys)
    if (auto it = j->find(k.key); it != j->end() && it->is_number_unsigned())
      t.*k.field = SeatTimings::ms(it->get<std::uint64_t>());
#endif
  return t;
}

}  // namespace

SeatTimings seat_timings() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_timings) g_timings = load();
  return *g_timings;
}

#ifdef VANTREL_TEST_BUILD
// Called before the first seat_timings, this fills the set, so the file is not read at all. Copies
// handed out earlier keep their old values.
void set_seat_timings(const SeatTimings& timings) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_timings = timings;
}
#endif

}  // namespace vantrel
