/*
 * Turns events into single text lines appended to one file, with one older generation kept beside
 * it. A record passes from write_log_record through format_record, which cleans both fields, to
 * ShellLog::write, which rotates and appends under the mutex; page beats branch off before that.
 * Records are dropped until configure has published the paths through an atomic pointer. Once
 * install_panic_record has run, the terminate handler and panic send a last record down the same
 * path before the process ends.
 */
#include "host/log.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/text.h"
#include "host/page_watch.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace vantrel {

const char* outcome_word(LogOutcome o) {
  switch (o) {
    case LogOutcome::Ok: return "ok";
    case LogOutcome::Degraded: return "degraded";
    case LogOutcome::Fatal: return "fatal";
  }
  return "fatal";
}

// Counts decoded characters, not bytes, so a multi-byte character is kept whole or left out. White
// space has to go because a space ends this field in the record: "a b" becomes "a-b".
std::string clean_step(std::string_view step) {
  std::string out;
  out.reserve(std::min<std::size_t>(step.size(), kStepMaxChars));
  std::size_t kept = 0;
  while (!step.empty() && kept < kStepMaxChars) {
    text::Decoded d = text::decode_one(step);
    if (d.cp < 0)
      text::append_utf8(out, text::kReplacement);
    else if (text::is_white_space(static_cast<char32_t>(d.cp)) || text::is_control(static_cast<char32_t>(d.cp)))
      out += '-';
    else
      out.append(step.data(), d.len);
    step.remove_prefix(d.len);
    ++kept;
  }
  if (out.empty()) out = "-";
  return out;
}

std::string clean_detail(std::string_view detail) {
  std::string out;
  out.reserve(std::min<std::size_t>(detail.size(), kDetailMaxChars));
  std::size_t kept = 0;
  while (!detail.empty() && kept < kDetailMaxChars) {
    text::Decoded d = text::decode_one(detail);
    const auto cp = static_cast<char32_t>(d.cp);
    if (d.cp < 0)
      text::append_utf8(out, text::kReplacement);
    else if (text::is_control(cp) || cp == 0x2028 || cp == 0x2029)
      out += ' ';
    else
      out.append(detail.data(), d.len);
    detail.remove_prefix(d.len);
    ++kept;
  }
  // Input left over is the sign of a cut: exactly 500 characters stay unmarked, 501 give the first
  // 500 and the mark.
  if (!detail.empty()) out += " [truncated]";
  return out;
}

std::string format_record(std::uint64_t ts, std::string_view step, LogOutcome outcome, std::string_view detail) {
  std::string line = "ts=" + std::to_string(ts) + " step=" + clean_step(step) + " outcome=" + outcome_word(outcome) +
                     " detail=" + clean_detail(detail);
  line += '\n';
  return line;
}

bool ShellLog::configure(ShellLogConfig config) {
  std::lock_guard<std::mutex> lock(mu_);
  // owned_ is never replaced once set, so the raw pointer published below stays valid for readers
  // that load it without the lock.
  if (owned_) return false;
  owned_ = std::make_unique<ShellLogConfig>(std::move(config));
  config_.store(owned_.get(), std::memory_order_release);
  return true;
}

std::optional<ShellLogConfig> ShellLog::config() const {
  const ShellLogConfig* c = config_.load(std::memory_order_acquire);
  if (!c) return std::nullopt;
  return *c;
}

void ShellLog::write(std::string_view step, LogOutcome outcome, std::string_view detail) {
  const ShellLogConfig* c = config_.load(std::memory_order_acquire);
  if (!c) return;
  const std::string line = format_record(unix_now_ms() / 1000, step, outcome, detail);
  auto& fs = platform::files();
  std::lock_guard<std::mutex> lock(mu_);
  auto info = fs.stat(c->log_path);
  // With a limit of 262144 and a file of 262100 bytes, a 44-byte line still fits and a 45-byte
  // line rotates first. An empty file is not rotated, even for a line above the limit.
  if (info.ok() && info->type == platform::FileType::Regular && info->size > 0 && info->size + line.size() > c->limit)
    (void)fs.rename(c->log_path, c->previous_path);  // a failed rename leaves the line in the old file
  auto h = fs.open_append(c->log_path);
  if (!h.ok()) return;
  (void)fs.write_all(h.value(), line.data(), line.size());
  fs.close(h.value());
}

ShellLog& shell_log() {
  static ShellLog* log = new ShellLog();  // never destroyed: threads may write during exit
  return *log;
}

void write_log_record(std::string_view step, LogOutcome outcome, std::string_view detail) {
  // Compared before any cleaning, so only the exact name matches. The watch may call back into
  // this function, but with other step names, so it does not recurse further.
  if (step == "page-beat") {
    note_page_beat(detail);
    return;
  }
  shell_log().write(step, outcome, detail);
}

std::uint64_t unix_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

std::string panic_detail(std::string_view thread_name, std::string_view place, std::string_view message) {
  std::string d = "thread '";
  d.append(thread_name);
  d += "' panicked at ";
  d.append(place);
  d += ": ";
  d.append(message);
  return d;
}

namespace {

std::atomic<bool> g_panic_record{false};
std::terminate_handler g_previous_terminate = nullptr;

std::string message_of_current_exception() {
  std::exception_ptr e = std::current_exception();
  if (!e) return "a panic with no message";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "a panic with no message";
  } catch (...) {
    return "a panic with no message";
  }
}

[[noreturn]] void on_terminate() {
  if (g_panic_record.load())
    write_log_record(
        "panic", LogOutcome::Fatal,
        panic_detail(platform::current_thread_name(), "an unknown location", message_of_current_exception()));
  // The abort below covers both an absent earlier handler and one that returns, since a terminate
  // handler must not return.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void install_panic_record() {
  // A second set_terminate would hand back on_terminate itself as the earlier handler, and
  // on_terminate would then call itself without end.
  if (g_panic_record.exchange(true)) return;
  g_previous_terminate = std::set_terminate(on_terminate);
}

void say_on_stderr(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

void panic(std::string_view message, std::source_location where) {
  const std::string place = std::string(where.file_name()) + ":" + std::to_string(where.line());
  const std::string thread = platform::current_thread_name();
  if (g_panic_record.load()) write_log_record("panic", LogOutcome::Fatal, panic_detail(thread, place, message));
  std::string report = "thread '" + thread + "' panicked at " + place + ":\n" + std::string(message) + "\n";
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  // _exit runs no exit handlers and flushes no stdio buffers, so pending output has to be pushed
  // out here.
  std::fflush(stdout);
  ::_exit(101);
}

}  // namespace vantrel
