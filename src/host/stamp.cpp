/*
 * Locates the executable, hashes the file it names, and renders the digest as a JSON line or as a
 * start-up message. A failure to locate or read it travels as a value into the same formatting, so
 * a stamp still comes out with its source-tree hash and the reason there is no digest. Nothing is
 * cached: both the run mode and the start-up step read and hash the whole file again.
 */
#include "host/stamp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "host/log.h"
#include "platform/atomic.h"
#include "platform/files.h"

namespace vantrel {

std::string executable_error_text(const ExecutableError& e) {
  if (e.kind == ExecutableError::Kind::CannotLocate)
    return "This build cannot identify its own executable, because the operating system would not report its path (" +
           e.error + "). The source-tree stamp below still identifies the build.";
  return "This build could not read its own executable at " + e.path + " to fingerprint it (" + e.error +
         "). The source-tree stamp below still identifies the build.";
}

#ifdef VANTREL_TEST_BUILD
namespace {
std::mutex g_stand_in_mu;
std::string g_stand_in;
}  // namespace

void fingerprint_executable_at(std::string path) {
  std::lock_guard<std::mutex> lock(g_stand_in_mu);
  g_stand_in = std::move(path);
}
#endif

Result<std::string, ExecutableError> own_executable_path() {
#ifdef VANTREL_TEST_BUILD
  {
    std::lock_guard<std::mutex> lock(g_stand_in_mu);
    if (!g_stand_in.empty()) return g_stand_in;
  }
#endif
  std::vector<char> buf(4096);
  for (;;) {
    // readlink adds no terminator and cuts a long path without an error. A result that fills the
    // buffer may therefore be incomplete, and only a shorter one is accepted: a path of exactly
    // 4096 bytes is read again with 8192.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return err(ExecutableError{ExecutableError::Kind::CannotLocate, "", platform::fs_error(errno).text});
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    // The sizes tried are 4096, 8192, 16384, 32768 and 65536; filling the last one ends the loop
    // with an error instead of growing further.
    if (buf.size() >= (1u << 16))
      return err(ExecutableError{ExecutableError::Kind::CannotLocate, "", platform::fs_error(ENAMETOOLONG).text});
    buf.resize(buf.size() * 2);
  }
}

Result<std::string, ExecutableError> hash_file(const std::string& path) {
  auto unreadable = [&](const platform::FsError& e) {
    return err(ExecutableError{ExecutableError::Kind::Unreadable, path, e.text});
  };
  auto opened = platform::open_for_reading(path, platform::FinalLink::Followed);
  if (!opened.ok()) return unreadable(opened.error());
  Sha256 hash;
  // A hash that could not be set up has no system error of its own, so it is reported as out of
  // memory.
  if (!hash.ok()) return unreadable(platform::fs_error(ENOMEM));
  std::vector<unsigned char> buf(65536);
  for (;;) {
    auto n = opened->read(buf.data(), buf.size());
    if (!n.ok()) return unreadable(n.error());
    if (n.value() == 0) break;
    hash.update(buf.data(), n.value());
  }
  return hash.hex();
}

Result<std::string, ExecutableError> hash_own_executable() {
  auto path = own_executable_path();
  if (!path.ok()) return err(path.error());
  return hash_file(path.value());
}

std::string build_stamp_json(const Result<std::string, ExecutableError>& digest) {
  const std::string src = kSourceTreeHash;
  json stamp = json::object();
  stamp["version"] = kProductVersion;
  stamp["sourceTreeHash"] = src;
  stamp["frozen"] = true;
  stamp["product"] = kProductName;
  // Both keys are present in either case and exactly one is null, so a reader can tell a missing
  // digest from a missing field.
  if (digest.ok()) {
    stamp["executableSha256"] = digest.value();
    stamp["executableError"] = nullptr;
  } else {
    stamp["executableSha256"] = nullptr;
    stamp["executableError"] = executable_error_text(digest.error());
  }
  stamp["display"] = std::string(kProductName) + " " + kProductVersion + " \u00b7 src " + src.substr(0, 8) +
                     " \u00b7 exe " + (digest.ok() ? digest.value().substr(0, 8) : std::string("unreadable"));
  // Full JSON escaping, control characters included; a path with bytes that are not UTF-8
  // comes out with U+FFFD in their place rather than breaking the line.
  return stamp.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string build_stamp_json() { return build_stamp_json(hash_own_executable()); }

int print_build_stamp() {
  std::string line = build_stamp_json() + "\n";
  // fwrite may only fill the stdio buffer, so the flush is part of the check; without it a full
  // disk or closed pipe could pass unnoticed.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
    panic("failed printing to stdout: " + platform::fs_error(errno).text);
  return 0;
}

std::string build_stamp_message(const Result<std::string, ExecutableError>& digest) {
  std::string msg = std::string(kProductName) + " " + kProductVersion + " source-tree " + kSourceTreeHash + " ";
  if (digest.ok())
    msg += "executable " + digest.value();
  else
    msg += "executable unreadable \u2014 " + executable_error_text(digest.error());
  return msg;
}

StepOutcome log_build_stamp(AppHandle&) {
  std::string msg = build_stamp_message(hash_own_executable());
  // The message is also returned as the success value, even when it holds the reason the
  // executable was unreadable, so that failure does not fail the step.
  say_on_stderr(msg);
  return msg;
}

}  // namespace vantrel
