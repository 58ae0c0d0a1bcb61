/*
 * Clears out speech files that earlier runs left in the temporary folder. The start-up step finds
 * the folder, the sweep picks files by name, and a check of the process id in the name spares
 * those of another running instance. Files with this process's own id are deleted too, so the
 * sweep has to run before any speech is written.
 */
#include "voice/voice.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"
#include "host/runtime_home.h"
#include "platform/files.h"

namespace vantrel {

namespace fs = platform;

std::optional<std::string> speech_temp_folder() {
  std::optional<BaseFolder> base = default_base_folder();
  if (!base) return std::nullopt;
  return fs::join_path(fs::join_path(base->path, kAppIdentifier), "speech-temp");
}

namespace {

// "utterance-{pid}-{request}.wav" of another process that still runs: another instance sharing
// the folder is reading that reply now.
bool held_by_live_process(const std::string& name, std::size_t prefix, std::size_t suffix) {
  const std::string_view middle = std::string_view(name).substr(prefix, name.size() - prefix - suffix);
  const std::size_t dash = middle.find('-');
  // For "utterance-412-7.wav" the middle is "412-7", giving process 412. A name of another shape
  // counts as unheld and is deleted.
  if (dash == std::string_view::npos || !text::is_decimal_digits(middle.substr(dash + 1))) return false;
  const std::optional<std::uint64_t> pid = text::parse_decimal(middle.substr(0, dash));
  // The range matters to kill: 0 would address the caller's own process group, and a value too
  // large could turn negative in the cast.
  if (!pid || middle[0] == '+' || *pid == 0 || *pid > 0x7FFFFFFF) return false;
  if (static_cast<pid_t>(*pid) == ::getpid()) return false;
  // Signal 0 delivers nothing and just tests for existence; EPERM means that the process exists
  // but belongs to someone else.
  return ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::size_t sweep_speech_files(const std::string& folder) {
  auto entries = fs::files().list_dir(folder);
  if (!entries.ok()) return 0;
  static constexpr std::string_view kPrefix = "utterance-", kSuffix = ".wav";
  std::size_t removed = 0;
  for (const fs::DirEntry& e : entries.value()) {
    const std::string& n = e.name;
    // The length test also keeps the subtraction below from wrapping.
    if (e.type == fs::FileType::Directory || n.size() < kPrefix.size() + kSuffix.size()) continue;
    if (n.compare(0, kPrefix.size(), kPrefix) != 0 ||
        n.compare(n.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    if (held_by_live_process(n, kPrefix.size(), kSuffix.size())) continue;
    if (fs::files().remove(fs::join_path(folder, n)).ok()) ++removed;
  }
  return removed;
}

StepOutcome sweep_speech_temp(AppHandle&) {
  std::optional<std::string> folder = speech_temp_folder();
  const std::size_t n = folder ? sweep_speech_files(*folder) : 0;
  return std::to_string(n) + " left by an earlier run";
}

}  // namespace vantrel
