#pragma once
// The page-liveness watch and the page's problem reports.
//
// The page cannot write files, so it reports through `log_page_problem`. Every report becomes a
// shell-log record except the beats ("page-beat"): those keep one liveness record up to date,
// and a watch thread started by the first beat writes one "page-stall" record when the page goes
// quiet for too long and one more when it answers again. A frozen page so leaves a trace even
// though it can report nothing itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/log.h"
#include "platform/clock.h"

namespace vantrel {

enum class PageState { Visible = 0, Hidden = 1, Leaving = 2 };
const char* page_state_word(PageState s);  // "visible", "hidden", "leaving"

// The liveness record: one per watch, read and changed only under the watch's lock.
struct PageWatchRecord {
  std::optional<platform::Instant> last_beat;  // none before the first beat
  std::uint64_t last_seq = 0;
  PageState state = PageState::Visible;
  bool stalled = false;  // a stall record was written and no beat has come since
};

// The watch's rhythm. The product keeps these values; tests shorten them.
struct PageWatchTiming {
  std::chrono::milliseconds tick{2000};
  std::chrono::milliseconds visible_limit{12000};
  std::chrono::milliseconds hidden_limit{180000};
  std::chrono::milliseconds leaving_limit{60000};
  // A tick that comes later than this after the previous one means the process or the machine
  // was asleep: that pause is not a silence of the page.
  std::chrono::milliseconds sleep_gap{6000};

  std::chrono::milliseconds limit_of(PageState s) const;
};

// One beat's detail, "seq={n} state={word}", read word by word.
struct Beat {
  std::uint64_t seq = 0;
  PageState state = PageState::Visible;
};
Beat parse_beat(std::string_view detail);
// An unsigned decimal number with at most one leading "+"; anything else (empty, a lone sign,
// another character, an overflow) is 0.
std::uint64_t parse_beat_seq(std::string_view text);

class PageWatch {
 public:
  using Clock = platform::SteadyClock;
  using Now = std::function<Clock::time_point()>;
  using Writer = std::function<void(std::string_view step, LogOutcome outcome, std::string_view detail)>;
  // Starts the given body on a thread of its own; false when no thread could be started.
  using Starter = std::function<bool(std::function<void()>)>;

  struct Hooks {
    Now now;        // the monotonic clock
    Writer write;   // where records go
    Starter start;  // how the watch thread is started
  };

  // The real clock, the shell log and a detached thread.
  static Hooks process_hooks();

  explicit PageWatch(PageWatchTiming timing = {}, Hooks hooks = process_hooks());
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // A beat arrived: updates the record, writes the "answered again" record after a stall and
  // starts the watch thread at the first beat of the watch.
  void note_beat(std::string_view detail);

  // One check of the watch, after a tick that came `delay` after the previous one.
  void check(Clock::duration delay);

  // The watch thread's body: ticks and checks until the process ends.
  [[noreturn]] void loop();

  // Starts the watch thread, at most once; answers whether the watch runs.
  bool start();

  // The record, locked for as long as the answer lives.
  struct Locked {
    std::unique_lock<std::mutex> lock;
    PageWatchRecord& record;
  };
  Locked lock();

  bool running() const { return running_.load(); }
  const PageWatchTiming& timing() const { return timing_; }

 private:
  const PageWatchTiming timing_;
  const Hooks hooks_;
  std::mutex mu_;
  PageWatchRecord record_;
  std::atomic<bool> start_tried_{false};
  std::atomic<bool> running_{false};
};

// The process's watch, with the product's timing.
PageWatch& process_page_watch();

// Takes one beat of the page for the process's watch (the shell log hands "page-beat" here).
void note_page_beat(std::string_view detail);
// The process's liveness record, locked.
PageWatch::Locked lock_page_watch();
// Starts the process's watch thread, at most once per process.
void start_page_watch();
// The process's watch thread body.
[[noreturn]] void page_watch_loop();

// Longest page problem kind that reaches the shell-log step, in characters.
inline constexpr std::size_t kPageKindMaxChars = 64;

// The step of a page problem: "page-" and the kind trimmed of white space, cut to 64
// characters and cleaned as every step is, so a page can neither break the line nor fill it.
std::string page_problem_step(std::string_view kind);

// The command `log_page_problem`: one "degraded" record under the kind's step, or a beat.
void log_page_problem(std::string_view kind, std::string_view detail);

#ifdef VANTREL_TEST_BUILD
// Test builds: when VANTREL_TEST_PAGE_WATCH_TRACE names a file, every beat the process's watch
// takes appends "seq={n} state={word} watch={running|off}" there, so a desktop run can prove
// that the page's beats arrive (beats never reach the shell log).
inline constexpr const char* kPageWatchTraceEnv = "VANTREL_TEST_PAGE_WATCH_TRACE";
#endif

}  // namespace vantrel
