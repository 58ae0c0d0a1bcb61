/*
 * Drives the quit handshake between the host and its page: a close request sends the page an event
 * and starts a watchdog, and the page then confirms, asks for a hold or stays silent. Whichever of
 * confirmation and watchdog comes first begins the one exit, and a hold closes the round so that a
 * later request opens a new one. The cases check this through the fake app's events and exits and
 * through the quit records in the log. Handshake cases run in a fresh process and return their
 * collected problems as text, since a watchdog thread can outlast the calls that started it.
 */
#include "host/quit.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/log.h"
#include "test_support.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Each quit line is cut down to the part from "outcome=" on, so what the log writes before it does
// not matter to the comparisons. A quit line without " outcome=" is kept whole, because npos + 1
// wraps to 0, and then fails the comparison visibly.
std::vector<std::string> quit_records(const std::string& log) {
  std::vector<std::string> out;
  for (const std::string& l : vt::lines_of(vt::read_text(log)))
    if (l.find(" step=quit ") != std::string::npos) out.push_back(l.substr(l.find(" outcome=") + 1));
  return out;
}

// These are compared as whole strings in the order written. The 150 ms in kLate is the watchdog
// time set by QuitCase, so the two have to change together.
const std::string kOk = "outcome=ok detail=teardown finished; exit follows";
const std::string kLate =
    "outcome=degraded detail=the page did not confirm its save within 150 ms; the exit is no longer waiting for it";
const std::string kRefused = "outcome=degraded detail=Vantrel is already shutting down.";

// Each case runs in its own process with its own log; the flags and the host live for the
// whole process, as the watchdog thread expects.
struct QuitCase {
  // dir has to stay declared before log, whose initialiser reads it; members are initialised in
  // declaration order.
  std::string dir = vt::shared_scratch_dir();
  std::string log = dir + "/shell.log";
  vt::FakeApp* app = new vt::FakeApp();
  QuitControl* quit = new QuitControl();
  QuitCase() {
    shell_log().configure({log, log + ".1", kShellLogLimit});
    // Shortened so that the sleeps of 300 and 400 ms below outlast it; a watchdog that wrongly
    // fires shows up within them.
    quit->watchdog = 150ms;
  }
};

}  // namespace

TEST(Quit, TwoCloseRequestsSendOneEventAndTheWatchdogExitsOnce) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    QuitCase c;
    request_quit(*c.app, *c.quit);
    // The second request falls into the round already open, so it adds neither an event nor a
    // watchdog.
    request_quit(*c.app, *c.quit);
    p.equal(c.app->events().size(), 1u, "events");
    if (!c.app->events().empty()) {
      p.equal(c.app->events()[0].first, std::string("quit_requested"), "event");
      p.check(c.app->events()[0].second.is_null(), "payload is not null");
    }
    // Returns once an exit is seen; the 5 s is just the bound for a slow machine.
    p.check(c.app->wait_exits(1, 5s), "the watchdog did not exit");
    std::this_thread::sleep_for(300ms);  // a second watchdog would fire by now
    p.equal(c.app->exits().size(), 1u, "exits");
    p.equal(c.app->exits().empty() ? -1 : c.app->exits()[0], 0, "exit code");
    // The order counts: the late record is written when the watchdog gives up on the page, before
    // the teardown record.
    p.check(quit_records(c.log) == std::vector<std::string>{kLate, kOk}, "records: " + vt::read_text(c.log));
    // A late confirmation is refused with the object, keys in order.
    Answer late = quit_application(*c.app, *c.quit);
    p.check(late.kind == Answer::Kind::Refusal, "late confirmation accepted");
    p.equal(late.value.dump(),
            std::string(R"({"code":"quit-in-progress","sentence":"Vantrel is already shutting down."})"), "refusal");
    p.check(quit_records(c.log) == std::vector<std::string>{kLate, kOk, kRefused}, "records: " + vt::read_text(c.log));
    // Close requests after the exit began are swallowed.
    request_quit(*c.app, *c.quit);
    p.equal(c.app->events().size(), 1u, "events after exit");
    return p.text;
  });
}

TEST(Quit, ConfirmationBeforeTheWatchdogExitsOnceWithoutTheLateRecord) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    QuitCase c;
    request_quit(*c.app, *c.quit);
    Answer a = quit_application(*c.app, *c.quit);
    p.check(a.kind == Answer::Kind::Value && a.value.is_null(), "confirmation not answered with null");
    std::this_thread::sleep_for(400ms);  // the watchdog wakes, finds the exit begun, writes nothing
    // Still one after the watchdog's time has passed, so the confirmation's exit was not followed
    // by another.
    p.equal(c.app->exits().size(), 1u, "exits");
    p.check(quit_records(c.log) == std::vector<std::string>{kOk}, "records: " + vt::read_text(c.log));
    return p.text;
  });
}

TEST(Quit, ConfirmationWithoutACloseRequestAlsoExits) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    QuitCase c;
    p.check(quit_application(*c.app, *c.quit).kind == Answer::Kind::Value, "refused");
    // Read without any wait: the exit has to be requested before quit_application returns.
    p.equal(c.app->exits().size(), 1u, "exits");
    p.check(quit_application(*c.app, *c.quit).kind == Answer::Kind::Refusal, "second confirmation accepted");
    p.equal(c.app->exits().size(), 1u, "exits after the second confirmation");
    return p.text;
  });
}

TEST(Quit, AnEventThatCannotBeSentExitsAtOnceWithoutAWatchdog) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    QuitCase c;
    // Set before the request so that sending the event fails. With no page to answer, request_quit
    // has to exit itself, which is why the count is read straight after it.
    c.app->emit_ok = false;
    request_quit(*c.app, *c.quit);
    p.equal(c.app->exits().size(), 1u, "exits");
    std::this_thread::sleep_for(300ms);
    // A watchdog started anyway would have woken after 150 ms and left kLate here.
    p.check(quit_records(c.log) == std::vector<std::string>{kOk}, "records: " + vt::read_text(c.log));
    return p.text;
  });
}

TEST(Quit, ConcurrentConfirmationsAndWatchdogExitExactlyOnce) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    QuitCase c;
    // Short enough for the watchdog to compete with the eight confirming threads, so either side
    // may begin the exit.
    c.quit->watchdog = 1ms;
    request_quit(*c.app, *c.quit);
    std::vector<std::thread> pages;
    std::atomic<int> accepted{0};
    for (int i = 0; i < 8; ++i)
      pages.emplace_back([&] {
        if (quit_application(*c.app, *c.quit).kind == Answer::Kind::Value) ++accepted;
      });
    for (auto& t : pages) t.join();
    std::this_thread::sleep_for(200ms);
    p.equal(c.app->exits().size(), 1u, "exits");
    // Zero is a valid result: it means the watchdog began the exit first and the eight
    // confirmations were refused. A count of two would mean two callers both believed they had
    // started it.
    p.check(accepted.load() <= 1, "more than one confirmation accepted");
    return p.text;
  });
}

const std::string kHeld = "outcome=degraded detail=the page could not save its latest changes and kept the window open";

TEST(Quit, AHoldKeepsTheWindowAndTheNextCloseAsksAgain) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    QuitCase c;
    request_quit(*c.app, *c.quit);
    Answer held = quit_hold(*c.app, *c.quit);
    p.check(held.kind == Answer::Kind::Value && held.value.is_null(), "hold not answered with null");
    std::this_thread::sleep_for(400ms);  // the held round's watchdog wakes and does nothing
    p.equal(c.app->exits().size(), 0u, "exits after a hold");
    p.check(quit_records(c.log) == std::vector<std::string>{kHeld}, "records: " + vt::read_text(c.log));
    // The next close asks the page again, with a watchdog of its own.
    request_quit(*c.app, *c.quit);
    // One event per round: the hold ended the first round, so this request was not swallowed as a
    // repeat.
    p.equal(c.app->events().size(), 2u, "events");
    p.check(c.app->wait_exits(1, 5s), "the second round's watchdog did not exit");
    p.check(quit_records(c.log) == std::vector<std::string>{kHeld, kLate, kOk}, "records: " + vt::read_text(c.log));
    return p.text;
  });
}

TEST(Quit, AHoldIsRefusedWithoutACloseRequestAndAfterTheExitBegan) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    QuitCase c;
    // The two refusals carry different codes: quit-not-requested while no round is open,
    // quit-in-progress once the exit has begun.
    Answer none = quit_hold(*c.app, *c.quit);
    p.check(none.kind == Answer::Kind::Refusal, "hold without a close request accepted");
    p.equal(none.value.value("code", ""), std::string("quit-not-requested"), "code");
    request_quit(*c.app, *c.quit);
    p.check(c.app->wait_exits(1, 5s), "the watchdog did not exit");
    Answer late = quit_hold(*c.app, *c.quit);
    p.check(late.kind == Answer::Kind::Refusal, "hold after the exit accepted");
    p.equal(late.value.dump(),
            std::string(R"({"code":"quit-in-progress","sentence":"Vantrel is already shutting down."})"), "refusal");
    return p.text;
  });
}

// A stop signal expects the process to end: a quit it asked for, or joined while the page was
// still saving, is never held, and the watchdog still ends it.
std::string stop_signal_case(bool joined) {
  // With joined set, the signal enters the window's open round and takes its hold away without a
  // second event; otherwise it opens the round itself. Both paths must end alike, so they share
  // these checks.
  vt::Problems p;
  QuitCase c;
  if (joined) request_quit(*c.app, *c.quit, QuitAsker::Window);
  request_quit(*c.app, *c.quit, QuitAsker::StopSignal);
  p.equal(c.app->events().size(), 1u, "events");
  Answer held = quit_hold(*c.app, *c.quit);
  p.check(held.kind == Answer::Kind::Refusal, "hold accepted");
  p.equal(held.value.value("code", ""), std::string("quit-not-holdable"), "code");
  p.check(c.app->wait_exits(1, 5s), "the watchdog did not exit");
  p.check(quit_records(c.log) == std::vector<std::string>{kLate, kOk}, "records: " + vt::read_text(c.log));
  return p.text;
}

TEST(Quit, AQuitAStopSignalAskedForCannotBeHeld) {
  VT_IN_FRESH_PROCESS([] { return stop_signal_case(false); });
}

TEST(Quit, AStopSignalDuringTheWindowsQuitTakesAwayTheHold) {
  VT_IN_FRESH_PROCESS([] { return stop_signal_case(true); });
}

TEST(Quit, AfterAHeldCloseAStopSignalStillEndsTheProcess) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    QuitCase c;
    request_quit(*c.app, *c.quit);
    p.check(quit_hold(*c.app, *c.quit).kind == Answer::Kind::Value, "the window's close was not held");
    // The hold has closed the window's round, so the signal starts a new one. That is why two
    // events are expected here, and one where the signal joins an open round.
    request_quit(*c.app, *c.quit, QuitAsker::StopSignal);
    p.equal(c.app->events().size(), 2u, "events");
    p.check(quit_hold(*c.app, *c.quit).kind == Answer::Kind::Refusal, "the signal's quit was held");
    p.check(c.app->wait_exits(1, 5s), "the watchdog did not exit");
    p.equal(c.app->exits().size(), 1u, "exits");
    return p.text;
  });
}

TEST(Quit, AHoldRacingTheWatchdogEitherHoldsOrExitsNeverBoth) {
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    QuitCase c;
    c.quit->watchdog = 1ms;
    bool refused = false;
    for (int round = 0; round < 50 && !refused; ++round) {
      request_quit(*c.app, *c.quit);
      // A refusal means the watchdog began the exit before the hold arrived. That ends the loop,
      // as later requests would be swallowed.
      refused = quit_hold(*c.app, *c.quit).kind != Answer::Kind::Value;
      // Longer than the 1 ms watchdog, so a held round's thread normally wakes before the next
      // round opens and a stale one that exits would be counted.
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    // A held round never exits; the one round whose watchdog won exits once.
    p.equal(c.app->exits().size(), refused ? 1u : 0u, "exits");
    return p.text;
  });
}

// The other cases shorten the time on their own QuitControl; this one reads the control the
// process itself uses.
TEST(Quit, TheProductWatchdogIsThreeSeconds) { EXPECT_EQ(process_quit_control().watchdog, 3000ms); }

TEST(Quit, SecondLaunchBringsTheMainWindowBack) {
  vt::FakeApp app;
  restore_main_window(app);
  EXPECT_EQ(app.restores, 1);
}
