/*
 * Settles how the process ends after a close request. request_quit asks the page to save and arms
 * a numbered watchdog round; then the page confirms through quit_application, keeps the window
 * through quit_hold, or the watchdog's wait runs out. They share the atomics in QuitControl and
 * take no lock: claiming armed settles a round, claiming exiting settles the exit. Only the caller
 * that wins begin_exit goes on to exit_now.
 */
#include "host/quit.h"

#include <cstdio>
#include <thread>

#include "host/log.h"
#include "platform/threads.h"

namespace vantrel {

namespace {

constexpr const char* kShuttingDown = "Vantrel is already shutting down.";

bool begin_exit(QuitControl& q) {
  bool expected = false;
  return q.exiting.compare_exchange_strong(expected, true);
}

void exit_now(AppHandle& app) {
  write_log_record("quit", LogOutcome::Ok, "teardown finished; exit follows");
  app.exit_application(0);
}

}  // namespace

QuitControl& process_quit_control() {
  static QuitControl* q = new QuitControl();  // read by the watchdog until the process ends
  return *q;
}

void request_quit(AppHandle& app, QuitAsker asker) { request_quit(app, process_quit_control(), asker); }

void request_quit(AppHandle& app, QuitControl& q, QuitAsker asker) {
  if (q.exiting.load()) return;
  // A stop signal swallowed by a quit under way still takes away the page's right to hold it.
  if (asker == QuitAsker::StopSignal) q.holdable.store(false);
  bool expected = false;
  // A repeated request while one is waiting stops here, so it neither asks the page again nor
  // starts a second watchdog.
  if (!q.quit_requested.compare_exchange_strong(expected, true)) return;  // asked already
  q.holdable.store(asker == QuitAsker::Window);
  if (!app.emit("quit_requested", nullptr)) {
    // Nobody can be asked to save: exit at once.
    if (begin_exit(q))
      exit_now(app);
    else
      say_on_stderr(std::string("vantrel quit refused: ") + kShuttingDown);
    return;
  }
  // Numbering starts at 1 because 0 in armed means that no round is counting.
  const std::uint64_t round = q.rounds.fetch_add(1) + 1;
  q.armed.store(round);
  // The thread keeps references to app and q, so both must outlive the wait; round is copied.
  if (!platform::spawn_detached([&app, &q, round] {
        std::this_thread::sleep_for(q.watchdog);
        quit_watchdog(app, q, round);
      }))
    panic("failed to spawn thread");
}

void quit_watchdog(AppHandle& app, QuitControl& q, std::uint64_t round) {
  if (q.exiting.load()) return;
  std::uint64_t expected = round;
  // The number tells an old watchdog from the current one: if round 1 is held after 1 s and round
  // 2 begins at 2 s, the first watchdog wakes at 3 s, finds 2 and leaves the second its full wait.
  if (!q.armed.compare_exchange_strong(expected, 0)) return;  // the page held this round
  write_log_record("quit", LogOutcome::Degraded,
                   "the page did not confirm its save within " + std::to_string(q.watchdog.count()) +
                       " ms; the exit is no longer waiting for it");
  if (begin_exit(q)) exit_now(app);
}

Answer quit_application(AppHandle& app) { return quit_application(app, process_quit_control()); }

Answer quit_application(AppHandle& app, QuitControl& q) {
  if (begin_exit(q)) {
    exit_now(app);
    return Answer::of(nullptr);
  }
  write_log_record("quit", LogOutcome::Degraded, kShuttingDown);
  json refusal = json::object();
  refusal["code"] = "quit-in-progress";
  refusal["sentence"] = kShuttingDown;
  return Answer::refuse(std::move(refusal));
}

Answer quit_hold(AppHandle& app) { return quit_hold(app, process_quit_control()); }

Answer quit_hold(AppHandle&, QuitControl& q) {
  json refusal = json::object();
  std::uint64_t round = q.armed.load();
  // A request without an armed round means that the watchdog has claimed it or that it is not
  // armed yet; neither can be held.
  if (q.exiting.load() || (round == 0 && q.quit_requested.load())) {
    refusal["code"] = "quit-in-progress";
    refusal["sentence"] = kShuttingDown;
    return Answer::refuse(std::move(refusal));
  }
  if (round == 0) {
    refusal["code"] = "quit-not-requested";
    refusal["sentence"] = "No close request is waiting, so there is nothing to hold.";
    return Answer::refuse(std::move(refusal));
  }
  if (!q.holdable.load()) {
    refusal["code"] = "quit-not-holdable";
    refusal["sentence"] = "Vantrel was asked to stop, so it cannot keep its window open.";
    return Answer::refuse(std::move(refusal));
  }
  // round still has the value loaded at the top, so the exchange fails if the round was claimed
  // since then.
  if (!q.armed.compare_exchange_strong(round, 0)) {  // the watchdog decided first
    refusal["code"] = "quit-in-progress";
    refusal["sentence"] = kShuttingDown;
    return Answer::refuse(std::move(refusal));
  }
  // The window stays; the next close request asks the page again.
  q.quit_requested.store(false);
  write_log_record("quit", LogOutcome::Degraded, "the page could not save its latest changes and kept the window open");
  return Answer::of(nullptr);
}

void restore_main_window(AppHandle& app) { (void)app.restore_main_window(); }

}  // namespace vantrel
