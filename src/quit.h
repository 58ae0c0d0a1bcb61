#pragma once
// The quit handshake and the single-instance callback.
//
// A close request never closes the main window directly: the page is told (`quit_requested`),
// saves what it owes and confirms with `quit_application`; a watchdog exits anyway when the page
// has not confirmed in time. Whichever comes first exits; two flags, each changed only by
// compare-and-set, make sure exactly one does.
#include <atomic>
#include <chrono>

#include "app.h"
#include "dispatch.h"

namespace vantrel {

inline constexpr std::chrono::milliseconds kQuitWatchdog{3000};

struct QuitControl {
  std::atomic<bool> quit_requested{false};  // the page has been asked to save
  std::atomic<bool> exiting{false};         // the exit has begun
  std::chrono::milliseconds watchdog = kQuitWatchdog;
};
// The process's flags (watchdog 3000 ms).
QuitControl& process_quit_control();

// A close request on the window labelled "main" (the host prevents the close itself):
// asks the page to save first, with a 3-second watchdog.
void request_quit(AppHandle& app);
void request_quit(AppHandle& app, QuitControl& quit);

// The watchdog's work once its wait is over.
void quit_watchdog(AppHandle& app, QuitControl& quit);

// The command `quit_application`: null after the exit was requested, or the refusal
// {"code": "quit-in-progress", "sentence": "Vantrel is already shutting down."}.
Answer quit_application(AppHandle& app);
Answer quit_application(AppHandle& app, QuitControl& quit);

// The single-instance callback: a second launch brings the window "main" back.
void restore_main_window(AppHandle& app);

}  // namespace vantrel
