#pragma once
// The quit handshake and the single-instance callback.
//
// A close request never closes the main window directly: the page is told (`quit_requested`),
// saves what it owes and confirms with `quit_application`; a watchdog exits anyway when the page
// has not confirmed in time. Whichever comes first exits; two flags, each changed only by
// compare-and-set, make sure exactly one does.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "host/answer.h"
#include "host/app.h"

namespace vantrel {

inline constexpr std::chrono::milliseconds kQuitWatchdog{3000};

// Who asked to close. The user at the window can be shown why the window stays open and close
// it again; a stop signal (a session ending, a service manager, Ctrl-C) expects the process to
// end, so a quit it asked for, or joined while the page was saving, cannot be held.
enum class QuitAsker { Window, StopSignal };

struct QuitControl {
  std::atomic<bool> quit_requested{false};  // the page has been asked to save
  std::atomic<bool> exiting{false};         // the exit has begun
  std::atomic<bool> holdable{false};        // the quit under way may be held by the page
  // The round of the watchdog that is counting (0: none). The watchdog and `quit_hold` each
  // claim it by compare-and-set, so exactly one of them decides that round.
  std::atomic<std::uint64_t> armed{0};
  std::atomic<std::uint64_t> rounds{0};
  std::chrono::milliseconds watchdog = kQuitWatchdog;
};
// The process's flags (watchdog 3000 ms).
QuitControl& process_quit_control();

// A close request on the window labelled "main" (the host prevents the close itself), or a
// stop signal: asks the page to save first, with a 3-second watchdog.
void request_quit(AppHandle& app, QuitAsker asker = QuitAsker::Window);
void request_quit(AppHandle& app, QuitControl& quit, QuitAsker asker = QuitAsker::Window);

// The watchdog's work once its wait is over; `round` is the round it was started for.
void quit_watchdog(AppHandle& app, QuitControl& quit, std::uint64_t round);

// The command `quit_application`: null after the exit was requested, or the refusal
// {"code": "quit-in-progress", "sentence": "Vantrel is already shutting down."}.
Answer quit_application(AppHandle& app);
Answer quit_application(AppHandle& app, QuitControl& quit);

// The command `quit_hold`: the page could not save its latest changes and keeps the window
// open. Stops the counting watchdog and lets the next close request ask again. Null, or the
// quit refusal when the exit has begun (or the watchdog already decided), or
// {"code": "quit-not-requested", ...} when no quit is waiting, or
// {"code": "quit-not-holdable", ...} when a stop signal asked for this quit.
Answer quit_hold(AppHandle& app);
Answer quit_hold(AppHandle& app, QuitControl& quit);

// The single-instance callback: a second launch brings the window "main" back.
void restore_main_window(AppHandle& app);

}  // namespace vantrel
