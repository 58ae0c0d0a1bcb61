#pragma once
// The shell log: one line per event in "shell.log" of the runtime home, written by every
// native subsystem through `write_log_record`, plus the panic record and the wall clock.
//
// The writer never fails its caller. Until the "runtime-lock" step configures it, records are
// dropped. Nothing a page or a child process sends can break the line format.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace vantrel {

enum class LogOutcome { Ok = 0, Degraded = 1, Fatal = 2 };
const char* outcome_word(LogOutcome o);  // "ok", "degraded", "fatal"

inline constexpr std::uint64_t kShellLogLimit = 262144;
inline constexpr std::size_t kStepMaxChars = 64;
inline constexpr std::size_t kDetailMaxChars = 500;

struct ShellLogConfig {
  std::string log_path;       // ".../shell.log"
  std::string previous_path;  // ".../shell.1.log"
  std::uint64_t limit = kShellLogLimit;
};

// Step names: every white-space or control character becomes "-", invalid UTF-8 becomes
// U+FFFD, at most 64 characters are kept, and an empty step is "-".
std::string clean_step(std::string_view step);
// Details: every control character and each line or paragraph separator (U+2028, U+2029)
// becomes a space, invalid UTF-8 becomes U+FFFD; past 500 characters the first 500 are kept
// followed by " [truncated]".
std::string clean_detail(std::string_view detail);
// "ts={ts} step={step} outcome={outcome} detail={detail}\n" with both fields cleaned.
std::string format_record(std::uint64_t ts, std::string_view step, LogOutcome outcome, std::string_view detail);

// One log file with its previous generation. Rotation and append happen under one lock, so two
// threads writing at the moment of a rotation never replace "shell.1.log" with a one-line file.
class ShellLog {
 public:
  // Sets the files once; false (and no change) when they were set already.
  bool configure(ShellLogConfig config);
  // The configuration, once set.
  std::optional<ShellLogConfig> config() const;
  // Writes one record; silently does nothing before `configure` or when the disk refuses.
  void write(std::string_view step, LogOutcome outcome, std::string_view detail);

 private:
  std::mutex mu_;  // one writer at a time: size check, rotation and append belong together
  std::atomic<const ShellLogConfig*> config_{nullptr};
  std::unique_ptr<ShellLogConfig> owned_;
};

// The process's shell log.
ShellLog& shell_log();

// Writes one record to the process's shell log; callable from any thread at any time.
// A step of exactly "page-beat" is not written: its detail goes to the page-liveness watch.
void write_log_record(std::string_view step, LogOutcome outcome, std::string_view detail);

// One line on the standard error stream, flushed at once: a trouble not worth a dialog, or what
// a headless run mode says before it ends. The line break is added here.
void say_on_stderr(std::string_view line);

// Milliseconds since 1970 from the system clock; 0 for a clock set before 1970.
std::uint64_t unix_now_ms();

// Installs the panic record once per process: an uncaught exception (std::terminate) or a call
// of `panic` on any thread first writes one "panic" record, then the earlier handler runs.
void install_panic_record();
// The record's detail: "thread '{name}' panicked at {place}: {message}".
std::string panic_detail(std::string_view thread_name, std::string_view place, std::string_view message);

// Ends the process after the panic record and a report on standard error, with exit code 101.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace vantrel
