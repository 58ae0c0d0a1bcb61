// Dictation: what the page waits for and what the machine pays.
//
//   dictation_bench status [folder] [rounds]
//     `dictation_status` with seven languages of their catalogue sizes installed (about 910 MB),
//     within the trust window (stamps only) and after it (every file hashed again), against
//     `sha256sum` of the same 28 files; `dictation_start` on the calling thread against
//     `dictation_language_catalog` (both answer at once, on the window's thread in the app).
//   dictation_bench live [rounds]
//     The real ALSA layer over a file microphone (a plug over ALSA's file device) and the
//     scripted recogniser: from an utterance's last loud sample to its `dictation_final`, against
//     the pause that ends an utterance (the floor by design); and the process's CPU time per
//     second of audio heard, against the same wall time with no session.
//
// Both need the test build (the scripted recogniser and the catalogue hook).
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench.h"
#include "headless_app.h"
#include "platform/atomic.h"
#include "platform/audio.h"
#include "voice/dictation.h"
#include "voice/dictation_catalog.h"
#include "voice/dictation_models.h"
#include "voice/microphone.h"

using namespace vantrel;

namespace {

// A host that keeps the time each event arrived.
class TimedApp final : public AppHandle {
 public:
  bool emit(std::string_view name, const json& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({std::string(name), payload, bench::Clock::now()});
    return true;
  }
  bool eval_in_page(const std::string&) override { return false; }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit_application(int code) override { std::exit(code); }
  bool restore_main_window() override { return false; }
  void* main_window_handle() override { return nullptr; }

  struct Seen {
    std::string name;
    json payload;
    bench::Clock::time_point at;
  };
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

template <class F>
bool wait_for(F done, int seconds = 60) {
  const auto end = bench::Clock::now() + std::chrono::seconds(seconds);
  while (bench::Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

void stop_session(AppHandle& app) {
  bench::call(app, "dictation_stop", {{"flush", false}});
  wait_for([] { return !dictation_flags().running.load() && microphone_owner() == MicOwner::None; });
}

// The clock of the trust window: moved on by 301 s before each status after the window, so the
// proof that status records is the fresh one the next status within the window trusts.
std::atomic<long> g_offset_s{0};
platform::Instant model_clock() { return platform::now() + std::chrono::seconds(g_offset_s.load()); }

// Seven languages of their catalogue sizes under `root`, each file bytes of its own; the
// catalogue is given their digests.
void install_catalogue_sizes(const std::string& root) {
  const std::string models = root + "/com.orlemokestu.vantrel/models";
  std::vector<DictationLanguage> rows = dictation_catalogue();
  std::uint64_t x = 88172645463325252ULL;
  for (DictationLanguage& l : rows) {
    std::filesystem::create_directories(models + "/" + l.folder);
    for (ModelArtifact& f : l.files) {
      std::string bytes(f.size, '\0');
      for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&bytes[i], &x, 8);
      }
      std::ofstream(models + "/" + l.folder + "/" + f.name, std::ios::binary) << bytes;
      f.sha256 = sha256_hex(bytes);
    }
  }
  set_dictation_catalogue_for_tests(rows);
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A device that hands out nothing at once: the start's figure is the command's own work.
class QuietAudio final : public platform::AudioBackend {
 public:
  std::optional<std::string> default_device(platform::AudioDirection) override { return std::string("quiet"); }
  Result<std::vector<std::optional<std::string>>, std::string> devices(platform::AudioDirection) override {
    return std::vector<std::optional<std::string>>{std::string("quiet")};
  }
  Result<platform::DeviceRanges, std::string> ranges(const std::string&, platform::AudioDirection) override {
    return platform::DeviceRanges{16000, 16000, 1, 1, {platform::SampleFormat::F32}};
  }
  Result<std::unique_ptr<platform::AudioStream>, std::string> open_input(const std::string&,
                                                                         const platform::AudioConfig&,
                                                                         platform::SamplesFn,
                                                                         platform::StreamErrorFn) override {
    struct Idle final : platform::AudioStream {
      Result<Unit, std::string> start() override { return Unit{}; }
    };
    return std::unique_ptr<platform::AudioStream>(std::make_unique<Idle>());
  }
  Result<std::unique_ptr<platform::AudioStream>, std::string> open_output(const std::string&,
                                                                          const platform::AudioConfig&,
                                                                          platform::FillFn,
                                                                          platform::StreamErrorFn) override {
    return err(std::string("no speakers"));
  }
};

int run_status(const char* folder, int rounds) {
  const std::string root = bench::scratch_folder(folder, "vantrel-dictation-bench");
  ::setenv("LOCALAPPDATA", root.c_str(), 1);
  ::setenv("VANTREL_TEST_SPEECH", "fake", 1);
  std::printf("writing seven languages of their catalogue sizes under %s ...\n", root.c_str());
  install_catalogue_sizes(root);
  set_model_clock_for_tests(&model_clock);
  std::string files;
  for (const DictationLanguage& l : dictation_catalogue())
    for (const ModelArtifact& f : l.files)
      files += " '" + root + "/com.orlemokestu.vantrel/models/" + l.folder + "/" + f.name + "'";
  const std::string sha256sum = "sha256sum" + files + " >/dev/null";

  TimedApp app;
  // Every language proven once, as after the first status of a run.
  for (const DictationLanguage& l : dictation_catalogue()) (void)dictation_model_dir(l);
  const auto status = [&] { return bench::call(app, "dictation_status", {{"packId", nullptr}}); };
  const auto rows = bench::interleave(
      rounds, {
                  {"status in window", [&](int) { return bench::time_ms(status); }},
                  {"status after window",
                   [&](int) {
                     g_offset_s += 301;
                     return bench::time_ms(status);
                   }},
                  {"sha256sum", [&](int) { return bench::time_ms([&] { (void)std::system(sha256sum.c_str()); }); }},
              });
  bench::print_table(
      "dictation_status, seven languages installed (910 MB)",
      {{"in the trust window", rows[0], rows[2]}, {"after it (its own language hashed)", rows[1], rows[2]}}, "ms",
      "sha256sum", "status");

  QuietAudio quiet;
  platform::set_audio(&quiet);
  const auto starts = bench::interleave(
      rounds, {
                  {"dictation_start",
                   [&](int) {
                     const double ms = bench::time_ms([&] { bench::call(app, "dictation_start", json::object()); });
                     stop_session(app);
                     return ms;
                   }},
                  {"dictation_language_catalog",
                   [&](int) {
                     return bench::time_ms([&] { bench::call(app, "dictation_language_catalog", json::object()); });
                   }},
              });
  bench::print_table("dictation_start on the calling thread (goal: 20 ms or less)", {{"start", starts[0], starts[1]}},
                     "ms", "catalogue", "start");
  platform::set_audio(nullptr);
  if (!folder) std::filesystem::remove_all(root);
  return 0;
}

int run_live(int rounds) {
  const std::string dir = bench::scratch_folder(nullptr, "vantrel-dictation-live");
  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  ::setenv("VANTREL_TEST_SPEECH", "fake", 1);
  // A small language, its digests given, so the session starts; the scripted recogniser never
  // reads the files.
  std::vector<DictationLanguage> rows = dictation_catalogue();
  const std::string folder = dir + "/com.orlemokestu.vantrel/models/" + rows[0].folder;
  std::filesystem::create_directories(folder);
  for (ModelArtifact& f : rows[0].files) {
    const std::string bytes(1000 + static_cast<std::size_t>(f.kind), static_cast<char>('a' + f.kind));
    std::ofstream(folder + "/" + f.name, std::ios::binary) << bytes;
    f.size = bytes.size();
    f.sha256 = sha256_hex(bytes);
  }
  set_dictation_catalogue_for_tests(rows);

  // One utterance: 1.2 s of speech-level tone, then 4 s of quiet; 48 kHz, two channels, F32,
  // what the device leaves us to choose, so the plug converts nothing.
  constexpr double kSpeech = 1.2, kQuiet = 4.0;
  constexpr std::uint32_t kPauseMs = 600;
  std::string raw;
  for (int i = 0; i < static_cast<int>((kSpeech + kQuiet) * 48000); ++i) {
    const float v = i < kSpeech * 48000 ? 0.18f * static_cast<float>(std::sin(0.05 * i / 3)) : 0.0f;
    raw.append(reinterpret_cast<const char*>(&v), 4).append(reinterpret_cast<const char*>(&v), 4);
  }
  std::ofstream(dir + "/speech.raw", std::ios::binary) << raw;
  std::ofstream(dir + "/asound.conf") << "pcm.!default { type plug slave { pcm { type file slave.pcm { type null } "
                                         "file \"/dev/null\" infile \""
                                      << dir
                                      << "/speech.raw\" format \"raw\" } format FLOAT_LE rate 48000 channels 2 } }\n";
  ::setenv("ALSA_CONFIG_PATH", (dir + "/asound.conf").c_str(), 1);

  TimedApp app;
  std::vector<double> latency, floor_ms, cpu, idle_cpu;
  const auto idle_for_the_same_time = [&] {
    const double idle0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>((kSpeech + kQuiet) * 1000)));
    return cpu_seconds() - idle0;
  };
  for (int round = -1; round < rounds; ++round) {
    app.clear();
    // The idle spell comes first in every other round.
    const double idle_before = round % 2 != 0 ? idle_for_the_same_time() : -1;
    const double cpu0 = cpu_seconds();
    bench::call(app, "dictation_start", {{"pauseMs", kPauseMs}});
    // The stream's pace starts when it opens: the "listening" state event.
    bool heard = wait_for([&] {
      for (const auto& s : app.seen())
        if (s.name == "dictation_final") return true;
      return false;
    });
    const auto seen = app.seen();
    bench::Clock::time_point opened{}, final_at{};
    for (const auto& s : seen) {
      if (s.name == "dictation_state" && s.payload.value("microphoneOpen", false) &&
          opened == bench::Clock::time_point{})
        opened = s.at;
      if (s.name == "dictation_final") final_at = s.at;
    }
    // The rest of the file heard, so the CPU figure covers its whole length.
    std::this_thread::sleep_until(opened + std::chrono::milliseconds(static_cast<int>((kSpeech + kQuiet) * 1000)));
    const double used = cpu_seconds() - cpu0;
    stop_session(app);
    const double idle = idle_before >= 0 ? idle_before : idle_for_the_same_time();
    if (round < 0 || !heard || opened == bench::Clock::time_point{}) continue;
    const double last_sample_ms = std::chrono::duration<double, std::milli>(
                                      final_at - (opened + std::chrono::milliseconds(static_cast<int>(kSpeech * 1000))))
                                      .count();
    latency.push_back(last_sample_ms);
    floor_ms.push_back(kPauseMs);
    cpu.push_back(used / (kSpeech + kQuiet) * 1000);
    idle_cpu.push_back(idle / (kSpeech + kQuiet) * 1000);
  }
  bench::print_table(
      "last loud sample on the ALSA file microphone to dictation_final (pause " + std::to_string(kPauseMs) + " ms)",
      {{"utterance end", latency, floor_ms}}, "ms", "pause", "final");
  bench::print_table("CPU per second of audio (ms of CPU per s; scripted recogniser)", {{"session", cpu, idle_cpu}},
                     "ms/s", "idle", "session");
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "status") {
    const char* folder = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : nullptr;
    return run_status(folder, argc > 3 ? std::atoi(argv[3]) : 5);
  }
  if (mode == "live") return run_live(argc > 2 ? std::atoi(argv[2]) : 5);
  std::fprintf(stderr, "usage: dictation_bench status [folder|-] [rounds] | live [rounds]\n");
  return 1;
}
