/*
 * Keeps the time of the page's last sign of life and reports when the page falls silent or comes
 * back. note_beat refreshes the record and clears a stall; loop, on a thread of its own, calls
 * check after each tick, which compares the silence with the limit for the page's last state. Both
 * change the record under mu_ and write to the log after releasing it. The stalled flag passes
 * between them, so a silence gives one record when it is noticed and one when it ends.
 */
#include "host/page_watch.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/text.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace vantrel {

const char* page_state_word(PageState s) {
  switch (s) {
    case PageState::Visible: return "visible";
    case PageState::Hidden: return "hidden";
    case PageState::Leaving: return "leaving";
  }
  return "visible";
}

std::chrono::milliseconds PageWatchTiming::limit_of(PageState s) const {
  switch (s) {
    case PageState::Visible: return visible_limit;
    case PageState::Hidden: return hidden_limit;
    case PageState::Leaving: return leaving_limit;
  }
  return visible_limit;
}

std::uint64_t parse_beat_seq(std::string_view s) { return text::parse_decimal(s).value_or(0); }

// Unknown words are skipped, a repeated key takes its last value, and an unknown state counts as
// visible: "seq=7 state=hidden x" gives 7 and Hidden.
Beat parse_beat(std::string_view detail) {
  Beat beat;
  auto take_word = [&beat](std::string_view word) {
    if (word.starts_with("seq=")) {
      beat.seq = parse_beat_seq(word.substr(4));
    } else if (word.starts_with("state=")) {
      const std::string_view w = word.substr(6);
      beat.state = w == "hidden" ? PageState::Hidden : w == "leaving" ? PageState::Leaving : PageState::Visible;
    }
  };
  // Words are split at Unicode white space; invalid bytes belong to the word they sit in.
  std::size_t start = 0, at = 0;
  while (at < detail.size()) {
    const text::Decoded d = text::decode_one(detail.substr(at));
    if (d.cp >= 0 && text::is_white_space(static_cast<char32_t>(d.cp))) {
      if (at > start) take_word(detail.substr(start, at - start));
      start = at + d.len;
    }
    at += d.len;
  }
  if (at > start) take_word(detail.substr(start, at - start));
  return beat;
}

namespace {

std::string seconds_text(platform::SteadyClock::duration d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f", std::chrono::duration<double>(d).count());
  return buf;
}

#ifdef VANTREL_TEST_BUILD
void trace_beat(const Beat& beat, bool running) {
  const char* path = std::getenv(kPageWatchTraceEnv);
  if (!path || !*path) return;
  auto& fs = platform::files();
  auto h = fs.open_append(path);
  if (!h.ok()) return;
  const std::string line = "seq=" + std::to_string(beat.seq) + " state=" + page_state_word(beat.state) +
                           " watch=" + (running ? "running" : "off") + "\n";
  (void)fs.write_all(h.value(), line.data(), line.size());
  fs.close(h.value());
}
#endif

}  // namespace

PageWatch::Hooks PageWatch::process_hooks() {
  return Hooks{[] { return platform::now(); }, write_log_record,
               [](std::function<void()> body) { return platform::spawn_detached(std::move(body)); }};
}

PageWatch::PageWatch(PageWatchTiming timing, Hooks hooks) : timing_(timing), hooks_(std::move(hooks)) {}

// The mutex is not recursive: a thread holding the answer must let it go before it calls note_beat
// or check.
PageWatch::Locked PageWatch::lock() { return Locked{std::unique_lock<std::mutex>(mu_), record_}; }

void PageWatch::note_beat(std::string_view detail) {
  const Beat beat = parse_beat(detail);
  const Clock::time_point now = hooks_.now();
  bool was_stalled = false;
  Clock::duration gap{};
  {
    std::lock_guard<std::mutex> guard(mu_);
    was_stalled = record_.stalled;
    // Measured before last_beat is overwritten. A beat at 0 s, a stall noticed at 12 s and the
    // next beat at 20 s report 20.0 s, the whole silence.
    if (record_.last_beat) gap = now - *record_.last_beat;
    record_.last_beat = now;
    record_.last_seq = beat.seq;
    record_.state = beat.state;
    record_.stalled = false;
  }
  if (was_stalled)
    hooks_.write("page-stall", LogOutcome::Ok,
                 "the page answered again after " + seconds_text(gap) + "s of silence (beat " +
                     std::to_string(beat.seq) + ", " + page_state_word(beat.state) + ")");
  start();
}

bool PageWatch::start() {
  // Set before the attempt and never cleared, so a failed start is not tried again and later beats
  // go no further than this line.
  if (start_tried_.exchange(true)) return running_.load();
  // The body keeps a pointer to this watch and never returns, so the watch must outlive its
  // thread.
  if (hooks_.start([this] { loop(); })) {
    running_.store(true);
    return true;
  }
  // Beats go on updating the record; only the stall records are lost.
  hooks_.write("page-watch", LogOutcome::Degraded, "no liveness watcher: the thread would not start");
  return false;
}

void PageWatch::check(Clock::duration delay) {
  std::string stall;
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (!record_.last_beat || record_.stalled) return;
    const Clock::time_point now = hooks_.now();
    // With the default timing a delay of 6000 ms still counts as a normal tick and 6001 ms does
    // not. Moving last_beat to now gives the page a full new limit before it is called silent.
    if (delay > timing_.sleep_gap) {
      // The whole process (or machine) stood still: that is not the page's silence.
      record_.last_beat = now;
      return;
    }
    const Clock::duration silence = now - *record_.last_beat;
    // Reaching the limit is enough: a visible page silent for exactly 12000 ms is stalled. As
    // checks come about one tick apart, the record can follow some 2 s after the limit has passed.
    if (silence < timing_.limit_of(record_.state)) return;
    record_.stalled = true;
    stall = "the page stopped answering: " + seconds_text(silence) + "s without a beat after beat " +
            std::to_string(record_.last_seq) + " (" + page_state_word(record_.state) +
            "). Written once, not once per check";
  }
  hooks_.write("page-stall", LogOutcome::Degraded, stall);
}

void PageWatch::loop() {
  platform::set_current_thread_name("vantrel-page-watch");
  Clock::time_point previous = hooks_.now();
  for (;;) {
    std::this_thread::sleep_for(timing_.tick);
    const Clock::time_point now = hooks_.now();
    check(now - previous);
    // This time was taken before the check, so whatever the check itself costs counts towards the
    // next delay.
    previous = now;
  }
}

PageWatch& process_page_watch() {
  static PageWatch* watch = new PageWatch();  // its thread runs until the process ends
  return *watch;
}

void note_page_beat(std::string_view detail) {
  PageWatch& watch = process_page_watch();
  watch.note_beat(detail);
#ifdef VANTREL_TEST_BUILD
  trace_beat(parse_beat(detail), watch.running());
#endif
}

PageWatch::Locked lock_page_watch() { return process_page_watch().lock(); }

void start_page_watch() { (void)process_page_watch().start(); }

void page_watch_loop() { process_page_watch().loop(); }

std::string page_problem_step(std::string_view kind) {
  // Trimmed before the cut, so outer white space neither uses up the 64 characters nor turns into
  // dashes.
  kind = text::trim(kind);
  std::size_t end = 0;
  for (std::size_t chars = 0; end < kind.size() && chars < kPageKindMaxChars; ++chars)
    end += text::decode_one(kind.substr(end)).len;
  kind = kind.substr(0, end);
  // clean_step would turn an empty kind into "-"; the test keeps the step at plain "page-".
  return "page-" + (kind.empty() ? std::string() : clean_step(kind));
}

void log_page_problem(std::string_view kind, std::string_view detail) {
  // A kind of "beat" makes the step "page-beat", which the writer hands to the liveness watch.
  write_log_record(page_problem_step(kind), LogOutcome::Degraded, detail);
}

}  // namespace vantrel
