#pragma once
// Every wait of the agent seats in one record: the product's values, which test builds may
// shrink with a JSON file of milliseconds named by VANTREL_TEST_SEAT_TIMINGS, so tests of
// time-outs run in seconds.
#include <chrono>

namespace vantrel {

struct SeatTimings {
  using ms = std::chrono::milliseconds;
  ms probe{1500};                // one version or sign-in probe ("probeMs")
  ms probe_drain{500};           // reading a killed probe's pipes on ("probeDrainMs")
  ms cache_fresh{30000};         // a looked-up program stays fresh ("cacheFreshMs")
  ms tools_wait{8000};           // Claude Code fetching its board tools ("toolsWaitMs")
  ms poll{20};                   // the turn's pace of looking ("pollMs")
  ms turn_budget{540000};        // one turn ("turnBudgetMs")
  ms codex_initialize{8000};     // "codexInitializeMs"
  ms codex_thread_start{12000};  // "codexThreadStartMs"
  ms codex_turn_start{30000};    // "codexTurnStartMs"
  ms write_patience{10000};      // a program not reading its input ("writePatienceMs")
  ms stop_write{150};            // the stop's own write, so the stop answers at once ("stopWriteMs")
  ms end_wait{5000};             // a killed program's tree to end ("endWaitMs")
  ms catalog_probe{4000};        // Claude Code's --version and --help for the catalog ("catalogProbeMs")
  ms cursor_list{30000};         // cursor-agent --list-models ("cursorListMs")
  ms cursor_chat{15000};         // cursor-agent create-chat ("cursorChatMs")
  ms cursor_budget{540000};      // one Cursor run ("cursorBudgetMs")
  ms cursor_drain{1000};         // reading a Cursor run's output on once it exited ("cursorDrainMs")
};

// The timings in force: the product's, or in test builds those of the switch's file (read once;
// keys it does not name keep the product's value).
SeatTimings seat_timings();

#ifdef VANTREL_TEST_BUILD
// Tests in one process set their own.
void set_seat_timings(const SeatTimings& timings);
#endif

}  // namespace vantrel
