#include "voice/speech_load_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "host/log.h"
#include "platform/child_group.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/poll.h"

namespace vantrel {

namespace {

namespace fs = platform;

// The child's command line after its name: kind, library, "debug" or "quiet", the synthesiser's
// threads, then the paths in the order the kind takes them.
constexpr const char* kRecognizer = "recognizer";
constexpr const char* kSynthesizer = "synthesizer";
constexpr std::size_t kRecognizerPaths = 4, kSynthesizerPaths = 6, kPathsFrom = 4;
constexpr int kLoaded = 0, kMisuse = 2, kRefused = 3, kNoLibrary = 4;
// The library's complaints are passed on to our own error stream; a debug run prints its whole
// configuration, a few kilobytes.
constexpr std::size_t kComplaintBytes = 64 * 1024;
constexpr std::size_t kMemoEntries = 64;

std::atomic<std::uint64_t> g_started{0};

struct Memo {
  std::mutex mu;
  std::map<std::string, bool> loads;  // key -> whether the child loaded the files
};
Memo& memo() {
  static Memo m;
  return m;
}

std::vector<std::string> words_of(const RecognizerFiles& f) {
  return {kRecognizer, speech_library_path(), f.debug ? "debug" : "quiet", "0", f.encoder, f.decoder, f.joiner,
          f.tokens};
}
std::vector<std::string> words_of(const SynthesizerFiles& f) {
  return {kSynthesizer,
          speech_library_path(),
          f.debug ? "debug" : "quiet",
          std::to_string(f.num_threads),
          f.model,
          f.voices,
          f.tokens,
          f.data_dir,
          f.dict_dir,
          f.lexicon};
}

// The words and the stamp of every path (a word may list several, as the lexicons are, joined
// by commas); nothing when a path cannot be stamped (the child then runs each time, and the
// library names what is missing).
std::optional<std::string> memo_key(const std::vector<std::string>& words) {
  std::string key;
  for (std::size_t i = 0; i < words.size(); ++i) {
    key += words[i];
    key += '\0';
    if (i < kPathsFrom) continue;
    for (std::size_t at = 0; at <= words[i].size();) {
      const std::size_t end = std::min(words[i].find(',', at), words[i].size());
      auto st = fs::files().stamp(words[i].substr(at, end - at));
      if (!st.ok()) return std::nullopt;
      key += std::to_string(static_cast<int>(st->type)) + ':' + std::to_string(st->size) + ':' +
             std::to_string(st->mtime_ns) + ':' + std::to_string(st->birth_ns) + '\0';
      at = end + 1;
    }
  }
  return key;
}

std::string how_it_ended(const std::optional<int>& status) {
  if (!status) return "did not end within " + std::to_string(kSpeechLoadCheckLimit.count()) + " s";
  if (WIFSIGNALED(*status)) return std::string("was ended by signal ") + std::to_string(WTERMSIG(*status));
  return "exited with code " + std::to_string(WEXITSTATUS(*status));
}

// Starts the child, passes on what it wrote to its error stream, and answers its wait status
// (nothing when it did not end in time and was ended).
Result<std::optional<int>, std::string> run_child(const std::vector<std::string>& words) {
  fs::SpawnRequest req;
  req.program = "/proc/self/exe";
  req.argv0 = kSpeechLoadCheckName;
  req.args = words;
  // A member of no keeper's group, but in a process group of its own and killed when the thread
  // that waits for it ends, the app's death included.
  auto started = fs::spawn_process(req, fs::SpawnStyle{true, true, true, false});
  if (!started.ok()) return err(started.error().text);
  g_started.fetch_add(1);
  fs::Child child = std::move(started).value();
  const fs::Instant deadline = fs::now() + kSpeechLoadCheckLimit;
  std::string complaints;
  char buf[4096];
  for (bool open = child.stderr_fd >= 0; open;) {
    std::vector<fs::PollItem> items{{child.stderr_fd, true}};
    if (!fs::wait_for_any(items, deadline) || fs::now() >= deadline) break;
    if (!items[0].readable && !items[0].hung_up) continue;
    auto n = fs::read_descriptor(child.stderr_fd, buf, sizeof buf);
    if (!n.ok() || n.value() == 0) break;
    complaints.append(buf, std::min(n.value(), kComplaintBytes - std::min(kComplaintBytes, complaints.size())));
  }
  fs::close_descriptor(child.stderr_fd);
  std::optional<int> status = fs::wait_child(child, deadline);
  fs::end_child(child, fs::now() + std::chrono::seconds(2));
  if (!complaints.empty()) {
    auto written = fs::write_descriptor(STDERR_FILENO, complaints.data(), complaints.size());
    (void)written;  // nobody may be reading the app's error stream
  }
  return status;
}

Result<Unit, RecognizerError> check(const std::vector<std::string>& words) {
  const std::optional<std::string> key = memo_key(words);
  if (key) {
    std::lock_guard<std::mutex> lock(memo().mu);
    auto it = memo().loads.find(*key);
    if (it != memo().loads.end()) {
      if (it->second) return Unit{};
      return err(RecognizerError{RecognizerError::Kind::Refused, "the speech library refused these files before"});
    }
  }
  auto ran = run_child(words);
  if (!ran.ok()) {
    write_log_record("speech.load-check", LogOutcome::Degraded, "could not start the check: " + ran.error());
    return err(RecognizerError{RecognizerError::Kind::Refused, "the check could not be started: " + ran.error()});
  }
  const std::optional<int> status = ran.value();
  const int code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  if (code == kNoLibrary)
    return err(RecognizerError{RecognizerError::Kind::LibraryMissing, "the speech library could not be opened"});
  const bool loads = code == kLoaded;
  if (!loads)
    write_log_record("speech.load-check", LogOutcome::Degraded,
                     "the speech library did not take " + words[kPathsFrom] + ": its check " + how_it_ended(status));
  // An answer is remembered only when the child gave one; a check ended at its time limit runs
  // again next time.
  if (key && status) {
    std::lock_guard<std::mutex> lock(memo().mu);
    if (memo().loads.size() >= kMemoEntries) memo().loads.clear();
    memo().loads[*key] = loads;
  }
  if (loads) return Unit{};
  return err(RecognizerError{RecognizerError::Kind::Refused, "its check " + how_it_ended(status)});
}

}  // namespace

Result<Unit, RecognizerError> check_speech_load(const RecognizerFiles& files) { return check(words_of(files)); }
Result<Unit, RecognizerError> check_speech_load(const SynthesizerFiles& files) { return check(words_of(files)); }

bool is_speech_load_check(int argc, char** argv) {
  return argc >= 1 && argv[0] && std::strcmp(argv[0], kSpeechLoadCheckName) == 0;
}

int run_speech_load_check(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const bool recognizer = !words.empty() && words[0] == kRecognizer;
  const bool synthesizer = !words.empty() && words[0] == kSynthesizer;
  if ((!recognizer && !synthesizer) ||
      words.size() != kPathsFrom + (recognizer ? kRecognizerPaths : kSynthesizerPaths)) {
    std::fprintf(stderr, "%s runs only as the app starts it.\n", kSpeechLoadCheckName);
    return kMisuse;
  }
  set_speech_library_path(words[1]);
  const bool debug = words[2] == "debug";
  const int threads = std::clamp(std::atoi(words[3].c_str()), 1, 64);
  const auto* p = &words[kPathsFrom];
  Result<Unit, RecognizerError> loaded =
      recognizer ? load_speech_files_here(RecognizerFiles{p[0], p[1], p[2], p[3], 1.2f, debug})
                 : load_speech_files_here(SynthesizerFiles{p[0], p[1], p[2], p[3], p[4], p[5], threads, debug});
  if (loaded.ok()) return kLoaded;
  if (loaded.error().kind == RecognizerError::Kind::LibraryMissing) {
    std::fprintf(stderr, "%s\n", loaded.error().detail.c_str());
    return kNoLibrary;
  }
  return kRefused;
}

std::uint64_t speech_load_checks_started() { return g_started.load(); }

}  // namespace vantrel
