/*
 * Deletes utterance WAV files left in the app's temporary speech folder by an earlier run and
 * reports how many went. An unknown or unreadable folder counts as zero, so the step does not
 * fail.
 */
#include "voice.h"

#include "platform/files.h"
#include "runtime_home.h"

namespace vantrel {

namespace fs = platform;

std::optional<std::string> speech_temp_folder() {
  std::optional<BaseFolder> base = default_base_folder();
  if (!base) return std::nullopt;
  return fs::join_path(fs::join_path(base->path, kAppIdentifier), "speech-temp");
}

std::size_t sweep_speech_files(const std::string& folder) {
  auto entries = fs::files().list_dir(folder);
  if (!entries.ok()) return 0;
  static constexpr std::string_view kPrefix = "utterance-", kSuffix = ".wav";
  std::size_t removed = 0;
  for (const fs::DirEntry& e : entries.value()) {
    const std::string& n = e.name;
    // The length test keeps prefix and suffix from overlapping and the subtraction below from
    // wrapping; the shortest match is utterance-.wav, 14 characters.
    if (e.type == fs::FileType::Directory || n.size() < kPrefix.size() + kSuffix.size()) continue;
    if (n.compare(0, kPrefix.size(), kPrefix) != 0 || n.compare(n.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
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
