// The audio seam over ALSA (libasound2).
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace vantrel::platform {

namespace {

// Implements the audio seam with ALSA PCM handles and one thread per started stream. A single
// table ties each sample format to its ALSA code, sample size and name, and both probing and
// streaming read it. Opening goes in a fixed order: open the handle, fix its parameters, then hand
// both to a stream object, whose thread begins with start(). That thread loops over device reads
// or writes, paces itself by counted frames, and shares only a stop flag with the owner. A
// process-wide pointer selects an installed backend or the ALSA one.
struct FormatRow {
  SampleFormat ours;
  snd_pcm_format_t alsa;
  // Size of one sample in memory, not its precision: I24 takes 4 because S24_LE keeps its 24 bits
  // in a 32-bit word.
  std::size_t bytes;
  const char* name;
};
// In the order a device's formats are offered when nothing else decides.
constexpr FormatRow kFormats[] = {
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT_LE, 4, "F32"}, {SampleFormat::I16, SND_PCM_FORMAT_S16_LE, 2, "I16"},
    {SampleFormat::U16, SND_PCM_FORMAT_U16_LE, 2, "U16"},   {SampleFormat::I8, SND_PCM_FORMAT_S8, 1, "I8"},
    {SampleFormat::U8, SND_PCM_FORMAT_U8, 1, "U8"},         {SampleFormat::I32, SND_PCM_FORMAT_S32_LE, 4, "I32"},
    {SampleFormat::U32, SND_PCM_FORMAT_U32_LE, 4, "U32"},   {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64_LE, 8, "F64"},
    {SampleFormat::I24, SND_PCM_FORMAT_S24_LE, 4, "I24"},
};

const FormatRow& row_of(SampleFormat f) {
  for (const FormatRow& r : kFormats)
    if (r.ours == f) return r;
  // The table has a row for every enumerator, so this is reached only by a value cast from outside
  // the enum.
  return kFormats[0];
}

snd_pcm_stream_t stream_of(AudioDirection d) {
  return d == AudioDirection::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

std::string alsa_text(int rc) { return snd_strerror(rc); }

// ALSA writes its own complaints to standard error unless told otherwise; ours travel as results.
void silent(const char*, int, const char*, int, const char*, ...) {}
// The handler is global to the ALSA library, so it is set once per process. The entry points that
// first reach ALSA, open_pcm and devices, call this before anything that could complain.
void quiet_alsa_errors() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(silent); });
}

struct PcmCloser {
  void operator()(snd_pcm_t* p) const {
    if (p) snd_pcm_close(p);
  }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

// With SND_PCM_NONBLOCK a busy device fails at once instead of holding up the caller; mode 0 also
// makes later reads and writes block. The returned handle closes itself.
Result<Pcm, std::string> open_pcm(const std::string& device, AudioDirection d, int mode) {
  quiet_alsa_errors();
  snd_pcm_t* p = nullptr;
  const int rc = snd_pcm_open(&p, device.c_str(), stream_of(d), mode);
  if (rc < 0) return err(alsa_text(rc));
  return Pcm(p);
}

// Sets the stream's parameters: exactly the configuration asked for, with about 200 ms of
// buffer in periods of about 20 ms. Answers the period in frames.
Result<snd_pcm_uframes_t, std::string> configure(snd_pcm_t* p, const AudioConfig& c) {
  snd_pcm_hw_params_t* hw = nullptr;
  // Allocated on this function's stack, so it needs no free and must not outlive the call.
  snd_pcm_hw_params_alloca(&hw);
  int rc = snd_pcm_hw_params_any(p, hw);
  if (rc >= 0) rc = snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (rc >= 0) rc = snd_pcm_hw_params_set_format(p, hw, row_of(c.format).alsa);
  if (rc >= 0) rc = snd_pcm_hw_params_set_channels(p, hw, c.channels);
  // The final 0 asks for exactly this rate: an unsupported one fails here rather than being
  // rounded, which would make the pacing by sample_rate wrong.
  if (rc >= 0) rc = snd_pcm_hw_params_set_rate(p, hw, c.sample_rate, 0);
  unsigned buffer_us = 200000, period_us = 20000;
  // Buffer and period times are wishes, so their results are ignored; the device may settle on
  // others. At 48,000 Hz the wishes come to 9,600 and 960 frames.
  if (rc >= 0) snd_pcm_hw_params_set_buffer_time_near(p, hw, &buffer_us, nullptr);
  if (rc >= 0) snd_pcm_hw_params_set_period_time_near(p, hw, &period_us, nullptr);
  if (rc >= 0) rc = snd_pcm_hw_params(p, hw);
  if (rc < 0) return err(alsa_text(rc));
  snd_pcm_uframes_t period = 0;
  int dir = 0;
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  // The floor of 64 frames keeps the stream's buffer from being empty and its loops from running
  // on tiny transfers.
  return std::max<snd_pcm_uframes_t>(period, 64);
}

// One stream and its thread. Capture hands out what the device gave, paced against the steady
// clock: a device that gives seconds of audio at once (ALSA's file device does) is still heard
// at the pace it was spoken. Playback asks `fill` for each period and drains at its end.
class AlsaStream final : public AudioStream {
 public:
  AlsaStream(Pcm pcm, AudioConfig config, snd_pcm_uframes_t period, SamplesFn data, FillFn fill, StreamErrorFn error)
      : pcm_(std::move(pcm)),
        config_(config),
        period_(period),
        data_(std::move(data)),
        fill_(std::move(fill)),
        error_(std::move(error)) {}

  // The flag is set under the mutex so that a thread about to sleep in wait_until cannot miss the
  // wake-up. The join must finish before the members go, since the thread uses the handle and the
  // callbacks.
  ~AlsaStream() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    // A capture read waits for at most one period; an output write for the buffer.
    thread_.join();
  }

  // Preparing on the caller's thread lets a device failure come back as the result instead of
  // through the error callback. Which loop runs depends on whether data_ is set; open_input and
  // open_output each pass only one of the two callbacks.
  Result<Unit, std::string> start() override {
    const int rc = snd_pcm_prepare(pcm_.get());
    if (rc < 0) return err(alsa_text(rc));
    if (!thread_.start([this] { data_ ? capture() : playback(); })) return err(std::string("no thread for the stream"));
    return Unit{};
  }

 private:
  bool stopping() {
    std::lock_guard<std::mutex> lock(mu_);
    return stop_;
  }

  // Waits until `at` or a stop; true when it is time.
  bool wait_until(Instant at) {
    std::unique_lock<std::mutex> lock(mu_);
    // The wait answers the value of stop_, hence the negation: a stop gives false even when the
    // time has already come.
    return !cv_.wait_until(lock, at, [&] { return stop_; });
  }

  // A recoverable stream error (an overrun, an underrun, a suspend) is recovered; anything else
  // ends the stream through the error callback.
  bool recover(long rc) {
    if (snd_pcm_recover(pcm_.get(), static_cast<int>(rc), 1) >= 0) return true;
    // An error that arrives while the owner is stopping the stream is not reported.
    if (!stopping()) error_(alsa_text(static_cast<int>(rc)));
    return false;
  }

  // Reads up to a period, waits until the audio so far would have been spoken, then hands it on.
  // Delivery therefore comes at the end of a block's time, not its start.
  void capture() {
    // Bytes per frame across all channels: I16 stereo is 2 * 2 = 4, so a 960-frame period needs
    // 3,840 bytes.
    const std::size_t width = row_of(config_.format).bytes * config_.channels;
    std::vector<unsigned char> buf(period_ * width);
    const Instant begun = now();
    std::uint64_t frames = 0;
    while (!stopping()) {
      const snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), buf.data(), period_);
      if (n < 0) {
        if (!recover(n)) return;
        continue;
      }
      if (n == 0) continue;
      frames += static_cast<std::uint64_t>(n);
      // Computed from the total since the start, so rounding does not build up. At 48,000 Hz, 960
      // frames are due 20 ms after begun and 48,000 frames after one second. Frames lost in an
      // overrun are not counted, which only makes later blocks due earlier.
      const auto due = begun + std::chrono::microseconds(frames * 1000000 / config_.sample_rate);
      if (!wait_until(due)) return;
      data_(buf.data(), static_cast<std::size_t>(n) * config_.channels);
    }
  }

  // A device that takes frames faster than it plays them (ALSA's file device, a null sink) is
  // fed at most this far ahead of the clock; a speaker's own pace never lets it get there.
  static constexpr std::chrono::milliseconds kLead{1000};

  // Fills one period at a time and writes all of it before asking for the next, including the
  // period for which fill answered false.
  void playback() {
    const std::size_t width = row_of(config_.format).bytes * config_.channels;
    std::vector<unsigned char> buf(period_ * width);
    const Instant begun = now();
    std::uint64_t frames = 0;
    while (!stopping()) {
      // At 48,000 Hz the first 48,000 frames go out without a wait; after 96,000 the next fill
      // waits until one second after begun.
      const auto due = begun + std::chrono::microseconds(frames * 1000000 / config_.sample_rate) - kLead;
      if (now() < due && !wait_until(due)) return;
      const bool more = fill_(buf.data(), period_ * config_.channels);
      std::size_t at = 0;
      // A write may take fewer frames than offered, so the rest is offered again from the byte
      // offset at * width. After a recovered error the same frames are retried.
      while (at < period_ && !stopping()) {
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), buf.data() + at * width, period_ - at);
        if (n < 0) {
          if (!recover(n)) return;
          continue;
        }
        at += static_cast<std::size_t>(n);
      }
      frames += at;
      if (!more) {
        // Blocks until the queued frames have been played; returning without it would let closing
        // the handle cut off the end of the sound.
        snd_pcm_drain(pcm_.get());
        return;
      }
    }
  }

  Pcm pcm_;
  AudioConfig config_;
  snd_pcm_uframes_t period_;
  SamplesFn data_;
  FillFn fill_;
  StreamErrorFn error_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_; once true it stays true, so a stream cannot be started again after a stop.
  bool stop_ = false;
  JoinableThread thread_;
};

class AlsaAudio final : public AudioBackend {
 public:
  std::optional<std::string> default_device(AudioDirection d) override {
    auto listed = devices(d);
    // A failed listing is not an error here; the trial open below still decides.
    if (listed.ok())
      for (const auto& name : listed.value())
        if (name && *name == "default") return name;
    // Not every configuration offers "default" as a hint; it may still open.
    if (open_pcm("default", d, SND_PCM_NONBLOCK).ok()) return std::string("default");
    return std::nullopt;
  }

  Result<std::vector<std::optional<std::string>>, std::string> devices(AudioDirection d) override {
    quiet_alsa_errors();
    void** hints = nullptr;
    const int rc = snd_device_name_hint(-1, "pcm", &hints);
    if (rc < 0) return err(alsa_text(rc));
    std::vector<std::optional<std::string>> out;
    // These are the IOID words ALSA uses in its hints.
    const char* wanted = d == AudioDirection::Capture ? "Input" : "Output";
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* io = snd_device_name_get_hint(*h, "IOID");
      // No IOID: the device works both ways.
      const bool fits = !io || std::string(io) == wanted;
      // ALSA's "null" device discards output and has no real sound behind it, so it is left out.
      // An entry without a name stays in the list as nothing.
      if (fits && !(name && std::string(name) == "null"))
        out.push_back(name ? std::optional<std::string>(name) : std::nullopt);
      // Each hint string is the caller's to free, while the array has its own release call below.
      std::free(name);
      std::free(io);
    }
    snd_device_name_free_hint(hints);
    return out;
  }

  // Opens the device briefly to ask; the handle closes on return. Each limit is read from the full
  // parameter space on its own, so a rate, channel count and format taken from here may still be
  // refused in combination by configure.
  Result<DeviceRanges, std::string> ranges(const std::string& device, AudioDirection d) override {
    auto pcm = open_pcm(device, d, SND_PCM_NONBLOCK);
    if (!pcm.ok()) return err(pcm.error());
    snd_pcm_t* p = pcm.value().get();
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    const int rc = snd_pcm_hw_params_any(p, hw);
    if (rc < 0) return err(alsa_text(rc));
    DeviceRanges r;
    int dir = 0;
    snd_pcm_hw_params_get_rate_min(hw, &r.rate_min, &dir);
    snd_pcm_hw_params_get_rate_max(hw, &r.rate_max, &dir);
    snd_pcm_hw_params_get_channels_min(hw, &r.channels_min);
    snd_pcm_hw_params_get_channels_max(hw, &r.channels_max);
    for (const FormatRow& f : kFormats)
      if (snd_pcm_hw_params_test_format(p, hw, f.alsa) == 0) r.formats.push_back(f.ours);
    return r;
  }

  Result<std::unique_ptr<AudioStream>, std::string> open_input(const std::string& device, const AudioConfig& config,
                                                               SamplesFn data, StreamErrorFn error) override {
    return open(device, AudioDirection::Capture, config, std::move(data), nullptr, std::move(error));
  }

  Result<std::unique_ptr<AudioStream>, std::string> open_output(const std::string& device, const AudioConfig& config,
                                                                FillFn fill, StreamErrorFn error) override {
    return open(device, AudioDirection::Playback, config, nullptr, std::move(fill), std::move(error));
  }

 private:
  Result<std::unique_ptr<AudioStream>, std::string> open(const std::string& device, AudioDirection d,
                                                         const AudioConfig& config, SamplesFn data, FillFn fill,
                                                         StreamErrorFn error) {
    // A zero rate would divide by zero in the streams' pacing, and zero channels would give frames
    // of no bytes.
    if (config.channels == 0 || config.sample_rate == 0) return err(std::string("no channels or no sample rate"));
    // Blocking mode, unlike the probes: the stream loops rely on reads and writes that wait for
    // the device.
    auto pcm = open_pcm(device, d, 0);
    if (!pcm.ok()) return err(pcm.error());
    auto period = configure(pcm.value().get(), config);
    if (!period.ok()) return err(period.error());
    // Ownership of the handle passes to the stream here; on the earlier failure paths pcm still
    // holds it and closes it.
    return std::unique_ptr<AudioStream>(std::make_unique<AlsaStream>(
        std::move(pcm.value()), config, period.value(), std::move(data), std::move(fill), std::move(error)));
  }
};

AlsaAudio g_alsa;
std::atomic<AudioBackend*> g_audio{nullptr};

}  // namespace

const char* sample_format_name(SampleFormat f) { return row_of(f).name; }

std::optional<AudioConfig> default_config_of(const DeviceRanges& r) {
  // Rejects empty or inverted ranges first, because std::clamp requires its lower bound not to
  // exceed its upper one.
  if (r.formats.empty() || r.channels_max == 0 || r.rate_max == 0 || r.rate_min > r.rate_max ||
      r.channels_min > r.channels_max)
    return std::nullopt;
  AudioConfig c;
  // For example, 8,000 to 44,100 gives 44,100, and 96,000 to 192,000 gives 96,000. Channels work
  // the same way around 2: 1 to 8 gives 2, and 4 to 8 gives 4.
  c.sample_rate = r.rate_min == r.rate_max ? r.rate_min : std::clamp<std::uint32_t>(48000, r.rate_min, r.rate_max);
  c.channels = static_cast<std::uint16_t>(
      r.channels_min == r.channels_max ? r.channels_min : std::clamp<std::uint32_t>(2, r.channels_min, r.channels_max));
  const auto has = [&](SampleFormat f) { return std::find(r.formats.begin(), r.formats.end(), f) != r.formats.end(); };
  // A lone format is taken even if it is one the program does not take, so callers must still
  // check the format they get.
  c.format = r.formats.size() == 1    ? r.formats.front()
             : has(SampleFormat::F32) ? SampleFormat::F32
             : has(SampleFormat::I16) ? SampleFormat::I16
                                      : r.formats.front();
  return c;
}

Result<AudioConfig, std::string> device_default_config(const std::string& device, AudioDirection d) {
  auto r = audio().ranges(device, d);
  if (!r.ok()) return err(r.error());
  std::optional<AudioConfig> c = default_config_of(r.value());
  if (!c) return err(std::string("the device offers no configuration"));
  return *c;
}

AudioBackend& alsa_audio() { return g_alsa; }
AudioBackend& audio() {
  // Acquire pairs with the release in set_audio, so a thread that sees the new pointer also sees
  // the backend built before it was installed.
  AudioBackend* b = g_audio.load(std::memory_order_acquire);
  return b ? *b : g_alsa;
}
// Only the pointer is stored: the caller keeps ownership and must keep the backend alive while
// anything may still use it.
void set_audio(AudioBackend* b) { g_audio.store(b, std::memory_order_release); }

}  // namespace vantrel::platform
