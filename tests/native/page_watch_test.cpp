/*
 * Checks the watch that notices when the page stops sending beats, and the cleaning of problem
 * reports before they reach the log. A beat's text is parsed into a number and a state, note_beat
 * stores them with the time, and check compares the silence since then with the limit for that
 * state. Most of it runs on a clock moved by hand, with the thread request only counted. Two tests
 * differ: one lets the real thread run, and one sends page messages through the app's commands in
 * a fresh process.
 */
#include "host/page_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/log.h"
#include "platform/threads.h"
#include "test_support.h"

using namespace vantrel;
using namespace std::chrono_literals;

TEST(PageBeat, ReadsNumberAndStateWordByWord) {
  struct Case {
    std::string detail;
    std::uint64_t seq;
    PageState state;
  };
  // Each word is read on its own, so a bad number leaves the state intact and the other way round.
  // Anything unreadable falls back to 0 or Visible. One plus sign is allowed but not two, a
  // repeated key takes its last value, and a key must match from the start of the word.
  for (const Case& c : {
           Case{"seq=5 state=hidden", 5, PageState::Hidden},
           Case{"seq=+7 state=leaving", 7, PageState::Leaving},
           Case{"seq=-3 state=visible", 0, PageState::Visible},
           Case{"seq= state=hidden", 0, PageState::Hidden},
           Case{"seq=+", 0, PageState::Visible},
           Case{"seq=++4", 0, PageState::Visible},
           Case{"seq=12a", 0, PageState::Visible},
           Case{"seq=18446744073709551615", UINT64_MAX, PageState::Visible},
           Case{"seq=18446744073709551616", 0, PageState::Visible},  // overflow
           Case{"seq=3 state=Hidden", 3, PageState::Visible},        // letter case counts
           Case{"seq=3 state=LEAVING", 3, PageState::Visible},
           Case{"", 0, PageState::Visible},
           Case{"state=hidden\xE3\x80\x80seq=9", 9, PageState::Hidden},  // ideographic space
           Case{"\tseq=3\nstate=leaving\r\n", 3, PageState::Leaving},
           Case{"seq=1 seq=2", 2, PageState::Visible},
           Case{"xseq=4 mystate=hidden", 0, PageState::Visible},
           Case{"seq=\xFF state=hidden", 0, PageState::Hidden},
       }) {
    const Beat b = parse_beat(c.detail);
    EXPECT_EQ(b.seq, c.seq) << c.detail;
    EXPECT_EQ(b.state, c.state) << c.detail;
  }
}

namespace {

// Owns its text, because the hook receives views that need not outlive the call.
struct Written {
  std::string step;
  LogOutcome outcome;
  std::string detail;
};

// A watch on a clock the test moves, writing into a list, whose thread is only asked for.
struct FakeWatch {
  PageWatch::Clock::time_point t{};
  std::vector<Written> written;
  int start_requests = 0;
  bool thread_starts = true;
  // Declared last on purpose: its hooks use the members above through this, so those must be built
  // before it and destroyed after it.
  PageWatch watch{PageWatchTiming{}, PageWatch::Hooks{
                                         [this] { return t; },
                                         [this](std::string_view s, LogOutcome o, std::string_view d) {
                                           written.push_back({std::string(s), o, std::string(d)});
                                         },
                                         [this](std::function<void()>) {
                                           // The function handed over is dropped, so no loop runs
                                           // and checks happen only when a test calls for them.
                                           ++start_requests;
                                           return thread_starts;
                                         },
                                     }};

  // Moves the clock in ticks of 2 s, checking after each, until `seconds` have passed.
  void ticks(int seconds) {
    // An odd count would be rounded up to the next tick; 13 would move the clock by 14 s.
    for (int s = 0; s < seconds; s += 2) {
      t += 2s;
      // The argument is the time since the previous check, which the watch uses to tell a late
      // tick from a normal one.
      watch.check(2s);
    }
  }
  void beat(const std::string& detail) { watch.note_beat(detail); }
};

}  // namespace

TEST(PageWatch, OneStallRecordPerSilenceAndOneWhenThePageAnswersAgain) {
  FakeWatch f;
  f.ticks(30);
  EXPECT_TRUE(f.written.empty()) << "no beat yet, no stall";

  f.beat("seq=1 state=visible");
  f.ticks(10);
  EXPECT_TRUE(f.written.empty());
  // Ten seconds were still fine, so the record comes as soon as the silence reaches 12 s, not
  // after it.
  f.ticks(2);  // 12 s of silence
  ASSERT_EQ(f.written.size(), 1u);
  EXPECT_EQ(f.written[0].step, "page-stall");
  EXPECT_EQ(f.written[0].outcome, LogOutcome::Degraded);
  EXPECT_EQ(
      f.written[0].detail,
      "the page stopped answering: 12.0s without a beat after beat 1 (visible). Written once, not once per check");
  f.ticks(300);
  EXPECT_EQ(f.written.size(), 1u) << "however long it stays silent";

  // The silence becomes 12 + 300 + 0.5 = 312.5 s. It is counted from beat 1, not from the moment
  // the stall was written.
  f.t += 500ms;
  // The recovery is written by the beat itself; no check runs between this call and the next
  // assertion.
  f.beat("seq=2 state=visible");
  ASSERT_EQ(f.written.size(), 2u);
  EXPECT_EQ(f.written[1].step, "page-stall");
  EXPECT_EQ(f.written[1].outcome, LogOutcome::Ok);
  EXPECT_EQ(f.written[1].detail, "the page answered again after 312.5s of silence (beat 2, visible)");
  f.beat("seq=3 state=visible");
  EXPECT_EQ(f.written.size(), 2u) << "a beat after a beat writes nothing";

  f.ticks(12);  // and the watch can stall again
  ASSERT_EQ(f.written.size(), 3u);
  EXPECT_EQ(
      f.written[2].detail,
      "the page stopped answering: 12.0s without a beat after beat 3 (visible). Written once, not once per check");
}

TEST(PageWatch, SilenceLimitsFollowTheStateOfTheLastBeat) {
  for (const auto& [state, limit] : {std::pair{std::string("visible"), 12}, {"hidden", 180}, {"leaving", 60}}) {
    FakeWatch f;
    f.beat("seq=4 state=" + state);
    // Stopping one tick short and then adding it pins each limit to within one tick.
    f.ticks(limit - 2);
    EXPECT_TRUE(f.written.empty()) << state;
    f.ticks(2);
    ASSERT_EQ(f.written.size(), 1u) << state;
    EXPECT_EQ(f.written[0].detail, "the page stopped answering: " + std::to_string(limit) +
                                       ".0s without a beat after beat 4 (" + state +
                                       "). Written once, not once per check");
  }
  // A hidden page whose timers are throttled to one beat a minute never stalls.
  FakeWatch f;
  // Ten minutes pass in all, but each beat restarts the count and no gap exceeds 60 s of the 180
  // allowed.
  for (int n = 1; n <= 10; ++n) {
    f.beat("seq=" + std::to_string(n) + " state=hidden");
    f.ticks(60);
  }
  EXPECT_TRUE(f.written.empty());
}

TEST(PageWatch, ALateTickForgivesTheSilenceOfASleepingMachine) {
  FakeWatch f;
  f.beat("seq=1 state=visible");
  f.t += 3600s;  // an hour asleep: the first tick after waking comes late
  f.watch.check(3600s);
  EXPECT_TRUE(f.written.empty());
  // The lock lives only until the end of this statement, so the checks that follow can take it
  // again.
  EXPECT_EQ(f.watch.lock().record.last_beat, f.t) << "the silence starts again now";
  f.ticks(10);
  EXPECT_TRUE(f.written.empty());
  f.ticks(2);  // a page that stays silent after waking still stalls, 12 s after the wake
  EXPECT_EQ(f.written.size(), 1u);

  // Exactly 6 s late is a slow tick, not sleep.
  FakeWatch g;
  g.beat("seq=1");
  // The clock moves 20 s but the check is told of a 6 s gap. That gap is not long enough to count
  // as sleep, so the 20 s are held against the 12 s limit and the stall is written.
  g.t += 20s;
  g.watch.check(6s);
  EXPECT_EQ(g.written.size(), 1u);
  // A stalled record is not forgiven: the stall stands until the page answers.
  g.t += 100s;
  // A gap this long would count as sleep, but the earlier stall remains and no second record
  // appears.
  g.watch.check(100s);
  EXPECT_EQ(g.written.size(), 1u);
  EXPECT_TRUE(g.watch.lock().record.stalled);
}

TEST(PageWatch, TheFirstBeatStartsTheThreadOnce) {
  FakeWatch f;
  // Building the watch asks for no thread; the first beat does.
  EXPECT_EQ(f.start_requests, 0);
  f.beat("seq=1");
  f.beat("seq=2");
  f.beat("seq=3 state=hidden");
  EXPECT_EQ(f.start_requests, 1);
  EXPECT_TRUE(f.watch.running());
  EXPECT_TRUE(f.written.empty());
  auto locked = f.watch.lock();
  EXPECT_EQ(locked.record.last_seq, 3u);
  EXPECT_EQ(locked.record.state, PageState::Hidden);

  // A thread that will not start is said once; beats still keep the record.
  FakeWatch g;
  g.thread_starts = false;
  g.beat("seq=1");
  // The failed start is not tried again on later beats, so neither the request nor the record
  // repeats.
  g.beat("seq=2");
  EXPECT_EQ(g.start_requests, 1);
  EXPECT_FALSE(g.watch.running());
  ASSERT_EQ(g.written.size(), 1u);
  EXPECT_EQ(g.written[0].step, "page-watch");
  EXPECT_EQ(g.written[0].outcome, LogOutcome::Degraded);
  EXPECT_EQ(g.written[0].detail, "no liveness watcher: the thread would not start");
  EXPECT_EQ(g.watch.lock().record.last_seq, 2u);
}

TEST(PageWatch, TheRealThreadStallsOnceOnItsOwnAndIsNamed) {
  struct Seen {
    std::mutex mu;
    std::vector<Written> written;
    std::string thread;
  };
  auto* seen = new Seen();  // the watch thread never ends, so neither it nor this goes away
  PageWatchTiming fast;
  fast.tick = 20ms;
  fast.visible_limit = 200ms;
  // Far above the 20 ms tick, so that a delayed thread on a busy machine is not taken for sleep,
  // which would forgive the silence and hold back the stall.
  fast.sleep_gap = 5s;
  // Keeps the real clock and thread start; only the writing is replaced.
  auto hooks = PageWatch::process_hooks();
  hooks.write = [seen](std::string_view s, LogOutcome o, std::string_view d) {
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->written.push_back({std::string(s), o, std::string(d)});
    // Read inside the hook because it runs on whichever thread writes. The later recovery record
    // overwrites the name, so it is checked before the second beat.
    seen->thread = platform::current_thread_name();
  };
  auto* watch = new PageWatch(fast, hooks);
  // Takes the mutex itself, so it must not be called while the test holds it.
  auto count = [&] {
    std::lock_guard<std::mutex> lock(seen->mu);
    return seen->written.size();
  };
  watch->note_beat("seq=1 state=visible");
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (count() < 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // Time for about 20 more ticks and twice the silence limit, enough for a repeated record to show
  // up.
  std::this_thread::sleep_for(400ms);  // many more checks, no more records
  ASSERT_EQ(count(), 1u);
  {
    // The block gives the mutex back before the next beat, whose write hook locks it on this same
    // thread and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(seen->mu);
    EXPECT_EQ(seen->written[0].outcome, LogOutcome::Degraded);
    EXPECT_EQ(seen->thread, "vantrel-page-watch");
  }
  watch->note_beat("seq=2 state=visible");
  // No waiting is needed: note_beat writes the recovery before it returns.
  ASSERT_EQ(count(), 2u);
  std::lock_guard<std::mutex> lock(seen->mu);
  EXPECT_EQ(seen->written[1].outcome, LogOutcome::Ok);
}

TEST(PageProblem, KindBecomesACleanBoundedStep) {
  struct Case {
    std::string kind, step;
  };
  // Blanks at the ends go first, then each inner blank or control character becomes a dash, and 64
  // characters are kept after the prefix. The order matters for the case with 140 leading blanks:
  // cutting before trimming would lose the "x". The literal with \x01 is split because "c" would
  // otherwise be read as part of the escape.
  for (const Case& c : {
           Case{"error", "page-error"},
           Case{"  error \t", "page-error"},
           Case{"\xC2\xA0rejection\xE3\x80\x80", "page-rejection"},  // Unicode blanks trimmed
           Case{"", "page-"},
           Case{"two words", "page-two-words"},
           Case{"a\nb\x01"
                "c",
                "page-a-b-c"},
           Case{std::string(64, 'k'), "page-" + std::string(64, 'k')},
           Case{std::string(100000, 'k') + "\n", "page-" + std::string(64, 'k')},
           Case{std::string(40, ' ') + std::string(100, '\t') + "x", "page-x"},
       })
    EXPECT_EQ(page_problem_step(c.kind), c.step) << c.kind.substr(0, 40);
  // Characters, not bytes.
  std::string wide;
  // The euro sign takes three bytes, so 64 of them are 192 bytes; a limit in bytes would keep 21
  // and cut the next one apart.
  for (int i = 0; i < 100; ++i) wide += "\xE2\x82\xAC";
  std::string kept;
  for (int i = 0; i < 64; ++i) kept += "\xE2\x82\xAC";
  EXPECT_EQ(page_problem_step(wide), "page-" + kept);
}

TEST(PageProblem, RecordsAKindOfAnySizeOnOneLineAndRoutesBeats) {
  std::string dir = vt::shared_scratch_dir();
  // The log and the page watch belong to the whole process, so a fresh one keeps records and beats
  // of other tests out. Mismatches are gathered as text and returned at the end.
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    shell_log().configure({dir + "/shell.log", dir + "/shell.1.log", kShellLogLimit});
    vt::FakeApp app;
    std::string kind = "boot";
    // Each round adds seven characters, line breaks among them, so an uncleaned kind would spread
    // one record over thousands of lines.
    for (int i = 0; i < 2000; ++i) kind += " \n\r\t\x7f x";
    vt::call(app, "log_page_problem", {{"kind", kind}, {"detail", std::string(900, 'd')}});
    // Once trimmed the kind is "beat", which goes to the watch instead of the log.
    vt::call(app, "log_page_problem", {{"kind", " beat\n"}, {"detail", "seq=+41 state=hidden"}});
    auto lines = vt::lines_of(vt::read_text(dir + "/shell.log"));
    p.equal(lines.size(), 1u, "records (the beat is not one)");
    if (!lines.empty()) {
      const std::string& line = lines[0];
      const auto step_at = line.find(" step=") + 6;
      const std::string step = line.substr(step_at, line.find(' ', step_at) - step_at);
      p.check(step.starts_with("page-boot--"), "step: " + step);
      // The text is plain ASCII, so its size in bytes equals its length in characters: the 5 of
      // "page-" plus 64.
      p.equal(step.size(), kStepMaxChars, "step length");
      // Of the 900 characters sent, 500 remain, followed by the mark.
      p.check(line.ends_with(std::string(500, 'd') + " [truncated]"), "detail capped");
    }
    auto locked = lock_page_watch();
    p.equal(locked.record.last_seq, 41u, "beat number");
    p.check(locked.record.state == PageState::Hidden, "beat state");
    p.check(locked.record.last_beat.has_value(), "beat time");
    return p.text;
  });
}
