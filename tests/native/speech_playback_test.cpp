// Reading a reply out loud: the check of the synthesised file, the fixed-point resampler in
// each of the six sample formats (played into ALSA's file device and compared frame by frame
// with the formulas), the playback states, and the speaker held open between replies.
#include "voice/speech_playback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "dictation_fixture.h"
#include "voice/kokoro.h"
#include "voice/microphone.h"
#include "voice/sherpa.h"
#include "voice/speaker_keep_alive.h"
#include "voice/speech_load_check.h"
#include "voice/speech_request.h"
#include "voice_package_fixture.h"

using namespace vantrel;
namespace au = vantrel::platform;

namespace {

// Numbers in a RIFF file are little-endian: 24000 is 0x5DC0 and becomes the bytes C0 5D.
std::string le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// Builds a "fmt " chunk. Byte rate and frame size follow from the other fields: 24000 Hz, mono, 16
// bits gives 48000 and 2.
std::string fmt16(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                  std::uint32_t size = 16) {
  std::string body = le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                     le16(static_cast<std::uint16_t>(channels * bits / 8)) + le16(bits);
  // A `size` of 14 cuts off the bits field while the chunk's own length stays truthful; a size
  // above 16 would be filled up with zeros.
  body.resize(size, '\0');
  return "fmt " + le32(size) + body;
}
// Adds no pad byte after an odd number of bytes. RIFF chunks start at even offsets, so a caller
// with an odd chunk appends that byte itself.
std::string data_of(const std::string& bytes) {
  return "data" + le32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}
// The RIFF size counts "WAVE" and the chunks but not the eight bytes in front. The plain mono case
// below has 24 + 14 bytes of chunks, so the field says 42 in a file of 50. `size_delta` makes the
// field wrong by that many bytes.
std::string wave(const std::string& chunks, int size_delta = 0) {
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size() + size_delta)) + "WAVE" + chunks;
}
std::string samples16(const std::vector<std::int16_t>& v) {
  std::string s;
  // The cast keeps the bit pattern: -2 is 0xFFFE and goes out as FE FF.
  for (std::int16_t x : v) s += le16(static_cast<std::uint16_t>(x));
  return s;
}

// A sine of amplitude 20000 with about 209 samples to the period. The first sample is overwritten,
// so `n` must be at least 1.
std::vector<std::int16_t> speech_tone(std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(20000 * std::sin(0.03 * static_cast<double>(i)));
  v[0] = -32768;  // the most negative sample too
  return v;
}

// Keeps the "speech_state" payloads in the order they were sent; the tests judge a reading by that
// sequence.
std::vector<json> speech_events(vt::FakeApp& app) {
  std::vector<json> out;
  for (auto& [name, payload] : app.events())
    if (name == "speech_state") out.push_back(payload);
  return out;
}

}  // namespace

TEST(SpeechCheck, OnlyPlainSixteenBitPcmPasses) {
  const std::string mono = samples16({1, -2, 3});
  struct Case {
    // `code` is empty where the bytes must pass. "invalid" goes with a broken container,
    // "unsupported" with a readable one whose format or data cannot be played: three 16-bit
    // samples in stereo are 6 bytes, not a whole number of 4-byte frames.
    std::string name, bytes, code;
  } cases[] = {
      {"mono", wave(fmt16(1, 1, 24000, 16) + data_of(mono)), ""},
      {"stereo after another chunk",
       wave(fmt16(1, 2, 48000, 16) + "LIST" + le32(3) + "abc" + std::string(1, '\0') + data_of(samples16({1, 2}))), ""},
      {"RIFF size one short", wave(fmt16(1, 1, 24000, 16) + data_of(mono), -1), "neural_voice_output_invalid"},
      {"RIFF size one long", wave(fmt16(1, 1, 24000, 16) + data_of(mono), 1), "neural_voice_output_invalid"},
      {"second data", wave(fmt16(1, 1, 24000, 16) + data_of(mono) + data_of(mono)), "neural_voice_output_invalid"},
      {"second fmt", wave(fmt16(1, 1, 24000, 16) + fmt16(1, 1, 24000, 16) + data_of(mono)),
       "neural_voice_output_invalid"},
      {"14-byte fmt", wave(fmt16(1, 1, 24000, 16, 14) + data_of(mono) + std::string(2, '\0')),
       "neural_voice_output_invalid"},
      {"no data", wave(fmt16(1, 1, 24000, 16) + "LIST" + le32(8) + std::string(8, 'x')), "neural_voice_output_invalid"},
      {"chunk past the end", wave(fmt16(1, 1, 24000, 16) + "data" + le32(100) + mono), "neural_voice_output_invalid"},
      {"under 44 bytes", wave(fmt16(1, 1, 24000, 16)), "neural_voice_output_invalid"},
      {"not RIFF", "RIFX" + wave(fmt16(1, 1, 24000, 16) + data_of(mono)).substr(4), "neural_voice_output_invalid"},
      {"odd data in stereo",
       wave(fmt16(1, 2, 24000, 16) + data_of(samples16({1, 2, 3})) + std::string(1, '\0')).substr(0),
       "neural_voice_output_unsupported"},
      {"8 bits", wave(fmt16(1, 1, 24000, 8) + data_of("ab")), "neural_voice_output_unsupported"},
      {"3 channels", wave(fmt16(1, 3, 24000, 16) + data_of(samples16({1, 2, 3}))), "neural_voice_output_unsupported"},
      {"float", wave(fmt16(3, 1, 24000, 16) + data_of(mono)), "neural_voice_output_unsupported"},
      {"empty data", wave(fmt16(1, 1, 24000, 16) + data_of("") + "LIST" + le32(4) + "abcd"),
       "neural_voice_output_unsupported"},
      {"no rate", wave(fmt16(1, 1, 0, 16) + data_of(mono)), "neural_voice_output_unsupported"},
  };
  for (const Case& c : cases) {
    auto r = verify_speech_bytes(c.bytes);
    if (c.code.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      EXPECT_FALSE(r.ok()) << c.name;
      if (!r.ok()) {
        EXPECT_EQ(r.error(), c.code) << c.name;
      }
    }
  }
  // Passing is not enough: signed samples, rate and channel count have to come out as they were
  // written.
  auto m = verify_speech_bytes(cases[0].bytes);
  EXPECT_EQ(m->samples, (std::vector<std::int16_t>{1, -2, 3}));
  EXPECT_EQ(m->sample_rate, 24000u);
  EXPECT_EQ(m->channels, 1);

  // The file itself: missing, a folder, a link to a good file.
  const std::string dir = vt::scratch_dir();
  vt::write_text(dir + "/good.wav", cases[0].bytes);
  std::filesystem::create_symlink(dir + "/good.wav", dir + "/link.wav");
  EXPECT_TRUE(verify_speech_output(dir + "/good.wav").ok());
  EXPECT_EQ(verify_speech_output(dir + "/none.wav").error(), "neural_voice_output_missing");
  // The folder exists, so the answer is "invalid" and not "missing".
  EXPECT_EQ(verify_speech_output(dir).error(), "neural_voice_output_invalid");
  // The same bytes pass under their own name above, so the link itself is the reason for the
  // refusal.
  EXPECT_EQ(verify_speech_output(dir + "/link.wav").error(), "neural_voice_output_invalid");
}

TEST(SpeechCursor, StepTailAndTheHalfwayFrame) {
  VerifiedSpeech s{{0, 1000, 2000, 3000}, 24000, 1};
  // The step is source frames per output frame in 32.32 fixed point: 24000 / 48000 = 0.5, stored
  // as 2^31. The tail limit is 150 ms at the device's rate: 0.15 × 48000 = 7200 frames.
  PlaybackCursor c = make_playback_cursor(s, {2, 48000, au::SampleFormat::F32}, std::make_shared<SpeechJob>());
  EXPECT_EQ(c.step, 1ull << 31);
  EXPECT_EQ(c.tail_limit, 7200u);
  std::vector<float> out(8);
  // The length counts samples, not frames: 8 samples are 4 stereo frames, at source positions 0,
  // 0.5, 1 and 1.5. The mono value goes to both channels, and a halfway position blends its
  // neighbours: (0 + 1000) / 2 = 500.
  fill_playback(c, out.data(), out.size());
  EXPECT_EQ(out, (std::vector<float>{0, 0, 500 / 32768.0f, 500 / 32768.0f, 1000 / 32768.0f, 1000 / 32768.0f,
                                     1500 / 32768.0f, 1500 / 32768.0f}));
  EXPECT_TRUE(c.job->started.load());
  PlaybackCursor d =
      make_playback_cursor({{0, 0}, 48000, 2}, {2, 44100, au::SampleFormat::I16}, std::make_shared<SpeechJob>());
  // 48000 × 2^32 / 44100 is about 4674794335.78, so the step is cut down, not rounded to the
  // nearest whole number.
  EXPECT_EQ(d.step, 4674794335ull);
  EXPECT_EQ(d.tail_limit, 6615u);
  // The last frame is read with itself: nothing past the end.
  PlaybackCursor e =
      make_playback_cursor({{7000}, 8000, 1}, {1, 16000, au::SampleFormat::I16}, std::make_shared<SpeechJob>());
  // At half steps, positions 0 and 0.5 fall within the single frame and give 7000; position 1 lies
  // past it and gives silence.
  std::vector<std::int16_t> one(3);
  fill_playback(e, one.data(), one.size());
  EXPECT_EQ(one, (std::vector<std::int16_t>{7000, 7000, 0}));
  // A cancelled job plays silence in its format.
  e.job->raise(e.job->cancelled);
  // Pre-filled with 7 so that an untouched buffer cannot pass for a silent one. The zero level of
  // unsigned 8-bit sound is 128, not 0.
  std::vector<std::uint8_t> u8(4, 7);
  e.format = au::SampleFormat::U8;
  fill_playback(e, u8.data(), u8.size());
  EXPECT_EQ(u8, (std::vector<std::uint8_t>{128, 128, 128, 128}));
}

namespace {

// ALSA over the real layer, with each device claiming exactly one configuration, so the file
// device writes what the callback wrote without conversion.
class OneFormatAlsa final : public au::AudioBackend {
 public:
  // To be set before playback starts. `ranges` reports it as both minimum and maximum, so playback
  // cannot settle on another rate, channel count or format.
  au::AudioConfig config;
  std::optional<std::string> default_device(au::AudioDirection d) override {
    return au::alsa_audio().default_device(d);
  }
  Result<std::vector<std::optional<std::string>>, std::string> devices(au::AudioDirection d) override {
    return au::alsa_audio().devices(d);
  }
  Result<au::DeviceRanges, std::string> ranges(const std::string&, au::AudioDirection) override {
    return au::DeviceRanges{config.sample_rate, config.sample_rate, config.channels, config.channels, {config.format}};
  }
  Result<std::unique_ptr<au::AudioStream>, std::string> open_input(const std::string& n, const au::AudioConfig& c,
                                                                   au::SamplesFn data, au::StreamErrorFn e) override {
    return au::alsa_audio().open_input(n, c, std::move(data), std::move(e));
  }
  Result<std::unique_ptr<au::AudioStream>, std::string> open_output(const std::string& n, const au::AudioConfig& c,
                                                                    au::FillFn fill, au::StreamErrorFn e) override {
    return au::alsa_audio().open_output(n, c, std::move(fill), std::move(e));
  }
};

// What the formulas give for output frame k, channel ch, as a double before the type's rounding.
float expected_value(const VerifiedSpeech& s, std::uint64_t step, std::uint64_t k, std::uint16_t ch) {
  const std::uint64_t frames = s.samples.size() / s.channels;
  // The upper 32 bits are the source frame, the lower 32 the fraction of the way to the next. With
  // a step of 2^31 and k = 3 that is frame 1 and fraction 0.5.
  const std::uint64_t pos = k * step;
  const std::uint64_t idx = pos >> 32;
  if (idx >= frames) return 0.0f;
  // A mono source has channel 0 alone, so output channel 1 reads it as well: min(1, 0) = 0.
  const std::uint16_t sch = std::min<std::uint16_t>(ch, s.channels - 1);
  const float a = s.samples[idx * s.channels + sch] / 32768.0f;
  // The last frame has no neighbour; the clamp blends it with itself instead of reading past the
  // end.
  const float b = s.samples[std::min(idx + 1, frames - 1) * s.channels + sch] / 32768.0f;
  const float f = static_cast<float>(pos & 0xFFFFFFFFu) * static_cast<float>(std::ldexp(1.0, -32));
  // The two float formats are compared for exact equality, so the form of this expression matters:
  // a × (1 - f) + b × f is equal in algebra but may round differently.
  return f * (b - a) + a;
}

}  // namespace

TEST(SpeechPlayback, EachFormatOnAlsasFileDeviceHoldsTheResampledFramesThenSilence) {
  struct Format {
    au::SampleFormat ours;
    const char* alsa;
    std::size_t bytes;
  } formats[] = {{au::SampleFormat::I16, "S16_LE", 2},   {au::SampleFormat::I32, "S32_LE", 4},
                 {au::SampleFormat::U8, "U8", 1},        {au::SampleFormat::U16, "U16_LE", 2},
                 {au::SampleFormat::F32, "FLOAT_LE", 4}, {au::SampleFormat::F64, "FLOAT64_LE", 8}};
  // 2400 samples at 24 kHz are 100 ms, short enough to play once per format.
  const VerifiedSpeech speech{speech_tone(2400), 24000, 1};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.alsa);
    const std::string dir = vt::scratch_dir();
    // Redefines ALSA's default device as one that writes the raw frames to a file and passes them
    // on to a null device, so no sound card is needed.
    vt::write_text(dir + "/asound.conf", std::string("pcm.!default { type file slave.pcm { type null } file \"") + dir +
                                             "/out.raw\" format \"raw\" }\n");
    vt::ScopedEnv alsa{"ALSA_CONFIG_PATH", dir + "/asound.conf"};
    OneFormatAlsa backend;
    backend.config = {2, 48000, f.ours};
    au::set_audio(&backend);
    // Playback and this thread meet in the job: playback raises its flags, and the test polls
    // them.
    auto job = std::make_shared<SpeechJob>();
    auto playback = start_speech_playback(speech, job);
    ASSERT_TRUE(playback.ok()) << playback.error();
    EXPECT_FALSE(playback->substituted);
    ASSERT_TRUE(playback->stream->start().ok());
    EXPECT_TRUE(await_playback_start(*job));
    // Waits for either flag, so a failed stream ends the wait at once and is reported by the check
    // that follows.
    ASSERT_TRUE(vt::wait_until([&] { return job->finished.load() || job->failed.load(); }));
    EXPECT_FALSE(job->failed.load());
    // The stream is closed before the file is read, so that the device has finished writing, and
    // before the backend it came from is taken away.
    playback->stream.reset();
    au::set_audio(nullptr);

    const std::string raw = vt::read_text(dir + "/out.raw");
    const std::size_t frame_bytes = 2 * f.bytes;
    ASSERT_EQ(raw.size() % frame_bytes, 0u);
    const std::uint64_t played = 4800;  // 2400 frames at 24 kHz are 4800 at 48 kHz
    // The reply's 4800 frames and the 7200 of its tail make 12000, or 250 ms. The device may have
    // asked for more; the loop below expects those frames to be silent too.
    ASSERT_GE(raw.size() / frame_bytes, played + 7200);
    const std::uint64_t step = 1ull << 31;
    // Counts every mismatch but reports just the first five, so a wholly wrong format does not
    // bury the log.
    std::size_t wrong = 0;
    for (std::uint64_t k = 0; k < raw.size() / frame_bytes; ++k)
      for (std::uint16_t ch = 0; ch < 2; ++ch) {
        const char* at = raw.data() + k * frame_bytes + ch * f.bytes;
        const float v = expected_value(speech, step, k, ch);
        bool same = false;
        switch (f.ours) {
          case au::SampleFormat::I16: {
            std::int16_t got;
            std::memcpy(&got, at, 2);
            // Scaled, clamped, then truncated towards zero by the cast. The clamp matters at +1.0,
            // which would give 32768, one more than the type holds.
            same = got == static_cast<std::int16_t>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f));
            break;
          }
          case au::SampleFormat::I32: {
            std::int32_t got;
            std::memcpy(&got, at, 4);
            // Computed in double because a float cannot hold 2147483647: it would round up to
            // 2147483648, which is out of range for the cast.
            const double x = std::clamp(static_cast<double>(v) * 2147483648.0, -2147483648.0, 2147483647.0);
            same = got == static_cast<std::int32_t>(x);
            break;
          }
          case au::SampleFormat::U8:
            // Truncation comes before the shift by 128, and the order shows: -0.3 gives -38.4, cut
            // to -38, then 90; shifting first would give 89.6 and so 89. The 16-bit unsigned case
            // works the same way around 32768.
            same = static_cast<unsigned char>(*at) == static_cast<int>(std::clamp(v * 128.0f, -128.0f, 127.0f)) + 128;
            break;
          case au::SampleFormat::U16: {
            std::uint16_t got;
            std::memcpy(&got, at, 2);
            same = got == static_cast<int>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)) + 32768;
            break;
          }
          case au::SampleFormat::F32: {
            float got;
            std::memcpy(&got, at, 4);
            same = got == v;
            break;
          }
          default: {
            double got;
            std::memcpy(&got, at, 8);
            // The expected value is the float widened to double, not a result worked out again in
            // double precision.
            same = got == static_cast<double>(v);
          }
        }
        if (!same && ++wrong <= 5) ADD_FAILURE() << "frame " << k << " channel " << ch;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

namespace {

// Speakers of tests: each device a configuration, a stream thread that asks for 10 ms buffers
// quickly, and on request a device that never calls back, one whose stream fails, or one that
// takes a single stream at a time.
class FakeSpeakers final : public au::AudioBackend {
 public:
  struct Device {
    std::string name;
    au::AudioConfig config{2, 48000, au::SampleFormat::F32};
    bool silent = false;        // never calls back
    // With 3, three buffers are filled and the error comes in place of the fourth; -1 matches no
    // call number, so such a device keeps running.
    int fail_after_calls = -1;  // a stream error after this many buffers
    bool one_stream = false;
  };
  // Read without the lock, so tests fill it before the first stream is opened.
  std::vector<Device> list;
  std::optional<std::string> default_name;
  // Guards `open`, which streams lower as they are destroyed, possibly on another thread than the
  // test that reads it.
  std::mutex mu;
  std::map<std::string, int> open;  // streams open per device
  // Counts successful opens and is not lowered again, so a test can tell that nothing was opened
  // in between.
  std::atomic<int> opened_total{0};

  int open_on(const std::string& d) {
    std::lock_guard<std::mutex> lock(mu);
    return open[d];
  }
  std::optional<std::string> default_device(au::AudioDirection) override { return default_name; }
  Result<std::vector<std::optional<std::string>>, std::string> devices(au::AudioDirection) override {
    std::vector<std::optional<std::string>> out;
    for (const Device& d : list) out.push_back(d.name);
    return out;
  }
  Result<au::DeviceRanges, std::string> ranges(const std::string& n, au::AudioDirection) override {
    const Device* d = find(n);
    if (!d) return err(std::string("no such device"));
    return au::DeviceRanges{
        d->config.sample_rate, d->config.sample_rate, d->config.channels, d->config.channels, {d->config.format}};
  }
  Result<std::unique_ptr<au::AudioStream>, std::string> open_input(const std::string&, const au::AudioConfig&,
                                                                   au::SamplesFn, au::StreamErrorFn) override {
    return err(std::string("no microphones here"));
  }
  Result<std::unique_ptr<au::AudioStream>, std::string> open_output(const std::string& n, const au::AudioConfig& c,
                                                                    au::FillFn fill, au::StreamErrorFn error) override {
    const Device* d = find(n);
    if (!d) return err(std::string("no such device"));
    {
      std::lock_guard<std::mutex> lock(mu);
      // The check and the count share one lock, so two openers at once cannot both get a device
      // that takes a single stream.
      if (d->one_stream && open[n] > 0) return err(std::string("Device or resource busy"));
      ++open[n];
    }
    ++opened_total;
    return std::unique_ptr<au::AudioStream>(std::make_unique<Stream>(*this, *d, c, std::move(fill), std::move(error)));
  }

 private:
  const Device* find(const std::string& n) const {
    for (const Device& d : list)
      if (d.name == n) return &d;
    return nullptr;
  }
  class Stream final : public au::AudioStream {
   public:
    // The device entry is copied, so the stream does not depend on the list; the owner is kept by
    // reference and has to outlive the stream.
    Stream(FakeSpeakers& o, Device d, au::AudioConfig c, au::FillFn fill, au::StreamErrorFn error)
        : o_(o), d_(std::move(d)), c_(c), fill_(std::move(fill)), error_(std::move(error)) {}
    ~Stream() override {
      // Stop, join, then lower the count: once the count is back at zero, no callback of that
      // stream is still running.
      stop_ = true;
      if (t_.joinable()) t_.join();
      std::lock_guard<std::mutex> lock(o_.mu);
      --o_.open[d_.name];
    }
    Result<Unit, std::string> start() override {
      t_ = std::thread([this] {
        // 48000 / 100 × 2 = 960 samples, which is 10 ms of stereo.
        std::vector<double> buf(c_.sample_rate / 100 * c_.channels);  // wide enough for every format
        for (int calls = 0; !stop_; ++calls) {
          if (!d_.silent) {
            // The error is reported on the stream's own thread, which then ends, so no buffer
            // follows it. Destroying the stream from inside this callback would make the thread
            // join itself.
            if (calls == d_.fail_after_calls) return error_("the device was unplugged");
            fill_(buf.data(), buf.size());
          }
          // About ten times faster than real time: 10 ms of sound are taken for each millisecond
          // slept.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      return Unit{};
    }

   private:
    FakeSpeakers& o_;
    Device d_;
    au::AudioConfig c_;
    au::FillFn fill_;
    au::StreamErrorFn error_;
    std::atomic<bool> stop_{false};
    std::thread t_;
  };
};

struct ScopedSpeakers {
  FakeSpeakers speakers;
  // The fake becomes the audio layer of the whole process, so one of these should exist at a time.
  ScopedSpeakers() { au::set_audio(&speakers); }
  ~ScopedSpeakers() {
    // The keep-alive thread lets go of its stream on its own time; the fake must outlive that.
    release_speaker_keep_alive();
    // Bounds the wait, so a hold that is not let go cannot hang the test run.
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto holding = [&] {
      for (const auto& d : speakers.list)
        if (keep_alive_holds(d.name)) return true;
      return false;
    };
    while (holding() && std::chrono::steady_clock::now() < give_up_at)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    au::set_audio(nullptr);
    vt::FakeApp app;
    // A call without a name clears the chosen speaker. The choice lives outside the FakeApp, as a
    // fresh one can reset it, and would otherwise carry over into the next test.
    vt::call(app, "set_output_device", json::object());
  }
};

std::vector<std::string> phases(vt::FakeApp& app) {
  std::vector<std::string> out;
  for (const json& s : speech_events(app)) out.push_back(s["phase"]);
  return out;
}

}  // namespace

TEST(SpeechPlayback, StatesOfAReplyOnFakeSpeakers) {
  ScopedSpeakers s;
  // "odd" offers I24 alone, which is not among the six formats playback writes, so nothing can
  // start. "flaky" fails after three buffers, 30 ms into a second of speech. "silent" opens but
  // asks for no data.
  s.speakers.list = {{"desk"},
                     {"silent", {2, 48000, au::SampleFormat::F32}, true},
                     {"flaky", {2, 48000, au::SampleFormat::F32}, false, 3},
                     {"odd", {2, 48000, au::SampleFormat::I24}}};
  s.speakers.default_name = "desk";
  const VerifiedSpeech speech{speech_tone(24000), 24000, 1};
  const std::string voice = "kokoro.multi.v1_0.af_alloy";
  struct Case {
    std::optional<std::string> selected;
    std::vector<std::string> phases;
    json last;
  } cases[] = {
      {std::nullopt, {"playing", "finished"}, nullptr},
      {"elsewhere", {"playing", "finished"}, nullptr},
      {"flaky", {"playing", "error"}, "Kokoro audio stopped before completing"},
      {"odd", {"error"}, "Kokoro audio could not start playing"},
      {"silent", {"error"}, "Kokoro audio did not confirm playback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected.value_or("default"));
    vt::FakeApp app;
    vt::call(app, "set_output_device", c.selected ? json{{"name", *c.selected}} : json::object());
    // A fresh id per case, since a reading whose id is no longer the latest counts as superseded.
    const std::uint64_t id = take_speech_request_id();
    run_speech_playback(app, speech, id, voice, voice);
    EXPECT_EQ(phases(app), c.phases);
    const std::vector<json> states = speech_events(app);
    ASSERT_FALSE(states.empty());
    const json& last = states.back();
    EXPECT_EQ(last["requestId"], id);
    if (c.last.is_null()) {
      // The state is compared whole, so a missing or an additional field fails as well.
      EXPECT_EQ(
          last,
          json::parse(
              R"({"requestId":)" + std::to_string(id) +
              R"(,"phase":"finished","selectionId":"kokoro.multi.v1_0.af_alloy","engineId":"kokoro",)"
              R"("actualVoiceId":"kokoro.multi.v1_0.af_alloy","speaking":false,"error":null,"substitution":null})"));
      // A replaced speaker is announced in the first state, "playing", and is null again in
      // "finished". "elsewhere" is not in the list, so desk plays; with nothing chosen, desk is
      // simply the default and nothing is announced.
      EXPECT_EQ(states.front()["substitution"],
                c.selected
                    ? json("The chosen speaker is not on this machine, so desk is playing this reply instead. Pick "
                           "another in Settings.")
                    : json(nullptr));
    } else {
      EXPECT_EQ(last["error"]["message"], c.last);
      // A single phase means the reply never reached "playing", so the failure is one of starting;
      // after "playing" it is one of playback.
      EXPECT_EQ(last["error"]["code"],
                c.phases.size() == 1 ? "neural_voice_playback_start_failed" : "neural_voice_playback_failed");
    }
    // run_speech_playback closes its stream before it returns, after an error as after a full
    // reply.
    EXPECT_EQ(s.speakers.open_on("desk") + s.speakers.open_on("flaky") + s.speakers.open_on("silent"), 0);
  }

  // A stop while playing: silence at once, no "finished", the thread ends.
  vt::FakeApp app;
  vt::call(app, "set_output_device", json::object());
  // 60 s are 6000 buffers, each followed by a sleep of at least 1 ms, so the stop has six seconds
  // or more in which to land mid-reply.
  const VerifiedSpeech long_one{speech_tone(24000 * 60), 24000, 1};
  const std::uint64_t id = take_speech_request_id();
  std::thread reading([&] { run_speech_playback(app, long_one, id, voice, voice); });
  ASSERT_TRUE(vt::wait_until([&] { return phases(app) == std::vector<std::string>{"playing"}; }));
  const std::uint64_t stopped = stop_speech(app);
  reading.join();
  EXPECT_EQ(phases(app), (std::vector<std::string>{"playing", "stopped"}));
  EXPECT_EQ(speech_events(app).back()["requestId"], stopped);
  EXPECT_EQ(s.speakers.open_on("desk"), 0);
}

TEST(SpeakerKeepAlive, HeldBetweenRepliesReopenedOnAChangeAndLetGoWhereOneStreamFits) {
  ScopedSpeakers s;
  s.speakers.list = {{"desk"}, {"hdmi"}, {"hw", {2, 48000, au::SampleFormat::I16}, false, -1, true}};
  s.speakers.default_name = "desk";
  // Short enough for the test to see the span run out. The setting is process-wide, so the normal
  // span is put back at the end.
  set_keep_alive_span_for_tests(std::chrono::milliseconds(400));
  arm_speaker_keep_alive(std::nullopt);
  // The hold is taken on a thread of its own, so the test waits for it rather than checking
  // straight away.
  ASSERT_TRUE(vt::wait_until([&] { return keep_alive_holds("desk"); }));
  EXPECT_EQ(s.speakers.open_on("desk"), 1);
  // The reply's own stream runs beside the silence.
  const VerifiedSpeech speech{speech_tone(4800), 24000, 1};
  vt::FakeApp app;
  run_speech_playback(app, speech, take_speech_request_id(), "v", "v");
  EXPECT_EQ(phases(app), (std::vector<std::string>{"playing", "finished"}));
  // Another speaker: the first is let go, the second held.
  arm_speaker_keep_alive(std::string("hdmi"));
  // Both halves count: the new speaker is held and the old one's stream is really closed, not just
  // forgotten.
  ASSERT_TRUE(vt::wait_until([&] { return keep_alive_holds("hdmi") && s.speakers.open_on("desk") == 0; }));
  // The span passes: nothing is held.
  ASSERT_TRUE(vt::wait_until([&] { return s.speakers.open_on("hdmi") == 0; }));
  EXPECT_FALSE(keep_alive_holds("hdmi"));

  // A device of one stream at a time: the reply takes it from the silence and plays, and the
  // device is not held again.
  vt::call(app, "set_output_device", {{"name", "hw"}});
  arm_speaker_keep_alive(std::string("hw"));
  ASSERT_TRUE(vt::wait_until([&] { return keep_alive_holds("hw"); }));
  vt::FakeApp second;
  run_speech_playback(second, speech, take_speech_request_id(), "v", "v");
  EXPECT_EQ(phases(second), (std::vector<std::string>{"playing", "finished"}));
  // Taken after the reply, which opened a stream of its own. An unchanged total later shows that
  // the device was not opened and closed again unseen.
  const int opened = s.speakers.opened_total.load();
  arm_speaker_keep_alive(std::string("hw"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(keep_alive_holds("hw"));
  EXPECT_EQ(s.speakers.opened_total.load(), opened);
  release_speaker_keep_alive();
  set_keep_alive_span_for_tests(kKeepAliveSeconds);
  EXPECT_TRUE(vt::wait_until(
      [&] { return s.speakers.open_on("hw") + s.speakers.open_on("desk") + s.speakers.open_on("hdmi") == 0; }));
}

// ALSA's file device takes frames as fast as they come: the silence that holds it is written at
// the clock's pace, never more than a second ahead (before, hundreds of megabytes in seconds),
// and the hold lets go of it promptly.
TEST(SpeakerKeepAlive, SilenceOnAFileDeviceKeepsToTheClock) {
  const std::string dir = vt::scratch_dir();
  vt::write_text(dir + "/asound.conf", std::string("pcm.!default { type file slave.pcm { type null } file \"") + dir +
                                           "/out.raw\" format \"raw\" }\n");
  vt::ScopedEnv alsa{"ALSA_CONFIG_PATH", dir + "/asound.conf"};
  OneFormatAlsa backend;
  backend.config = {2, 48000, au::SampleFormat::I16};
  au::set_audio(&backend);
  // Taken before the hold begins, so the time measured is no shorter than the time the silence has
  // been running.
  const auto begun = std::chrono::steady_clock::now();
  arm_speaker_keep_alive(std::nullopt);
  ASSERT_TRUE(vt::wait_until([&] { return keep_alive_holds("default"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  // Bytes to seconds: 2 channels × 2 bytes make a frame, and 48000 frames a second. 480,000 bytes
  // are 2.5 s of silence.
  const double written = static_cast<double>(std::filesystem::file_size(dir + "/out.raw")) / (2 * 2) / 48000;
  EXPECT_GT(written, 1.0);
  // A second ahead, and one period of the device's writing beyond it.
  EXPECT_LE(written, seconds + 1.0 + 0.25) << "after " << seconds << " s";
  const auto released = std::chrono::steady_clock::now();
  release_speaker_keep_alive();
  // The backend is local to this test, so the hold has to be over before the backend is removed.
  EXPECT_TRUE(vt::wait_until([] { return !keep_alive_holds("default"); }));
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(1));
  au::set_audio(nullptr);
}

// A whole reading with the scripted synthesiser on fake speakers: the file is written, checked,
// played and gone; a superseded reading says nothing more; a speech folder that is a link is
// refused.
TEST(SpeechReading, TheScriptedVoiceReadsAndLeavesNoFileBehind) {
  ScopedSpeakers s;
  s.speakers.list = {{"desk"}};
  s.speakers.default_name = "desk";
  const std::string base = vt::scratch_dir();
  // The speech folder is looked up under this variable, so the scratch folder gives the test one
  // of its own.
  vt::ScopedEnv lad{"LOCALAPPDATA", base};
  vt::ScopedEnv fake{"VANTREL_TEST_SPEECH", "fake"};
  const std::string temp = base + "/com.orlemokestu.vantrel/speech-temp";
  const std::string voice = "kokoro.multi.v1_0.af_alloy";
  const SpeechVoice v{voice, 0, {}, "fingerprint-1"};
  vt::FakeApp app;
  QueuedSpeech q{&app, take_speech_request_id(), voice, "Hello there", 1.0f, 100};
  speak_with_voice(q, v);
  EXPECT_EQ(phases(app), (std::vector<std::string>{"playing", "finished"}));
  // is_empty throws for a missing folder, so this also shows that the folder was made.
  EXPECT_TRUE(std::filesystem::is_empty(temp));

  // The same short text again, as a voice's audition is: played without a second synthesis, at
  // the volume of this request; another speed is synthesised anew.
  const std::uint64_t made = speech_syntheses_run();
  vt::FakeApp again;
  QueuedSpeech q2{&again, take_speech_request_id(), voice, "Hello there", 1.0f, 40};
  speak_with_voice(q2, v);
  EXPECT_EQ(phases(again), (std::vector<std::string>{"playing", "finished"}));
  // Volume 40 instead of 100 still finds the remembered sound, so the volume is not part of what
  // it is looked up by; the speed is, as the next request shows.
  EXPECT_EQ(speech_syntheses_run(), made);
  vt::FakeApp faster;
  QueuedSpeech q2b{&faster, take_speech_request_id(), voice, "Hello there", 1.5f, 100};
  speak_with_voice(q2b, v);
  EXPECT_EQ(speech_syntheses_run(), made + 1);
  // Remembered sound outlives a single FakeApp, so it is dropped here before the remaining
  // readings.
  forget_remembered_speech();

  vt::FakeApp stale_app;
  QueuedSpeech stale{&stale_app, take_speech_request_id(), voice, std::string(200, 'a'), 1.0f, 100};
  // Taking another id makes `stale` superseded before it starts. Its text is also a new one, so no
  // remembered sound could answer for it.
  take_speech_request_id();
  speak_with_voice(stale, v);
  EXPECT_TRUE(speech_events(stale_app).empty());
  EXPECT_TRUE(std::filesystem::is_empty(temp));

  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(base + "/elsewhere");
  // The real folder was removed first, as a link cannot be created over an existing entry.
  std::filesystem::create_directory_symlink(base + "/elsewhere", temp);
  vt::FakeApp linked;
  QueuedSpeech q3{&linked, take_speech_request_id(), voice, "Hi", 1.0f, 100};
  speak_with_voice(q3, v);
  ASSERT_EQ(phases(linked), (std::vector<std::string>{"error"}));
  EXPECT_EQ(speech_events(linked)[0]["error"]["code"], "neural_voice_temp_unavailable");
  EXPECT_EQ(speech_events(linked)[0]["selectionId"], voice);
  EXPECT_EQ(speech_events(linked)[0]["engineId"], "kokoro");
  release_speaker_keep_alive();
  EXPECT_TRUE(vt::wait_until([&] { return s.speakers.open_on("desk") == 0; }));
}

TEST(SpeechReading, TextShapeIdFormAndTheWrittenVolume) {
  EXPECT_EQ(shape_speech_text(std::string("\0", 1)), "");
  // The NUL becomes a space, which keeps the letters apart, and the blanks at both ends are
  // trimmed. The explicit length of 6 is needed because a bare literal would end at the NUL.
  EXPECT_EQ(shape_speech_text(std::string(" a\0b \n", 6)), "a b");
  EXPECT_TRUE(speech_voice_id_valid(std::string(96, 'a')));
  // 97 characters are one too many after the 96 accepted above; an empty id, a space and a slash
  // are refused as well.
  for (const std::string& bad : {std::string(97, 'a'), std::string(), std::string("a b"), std::string("a/b")})
    EXPECT_FALSE(speech_voice_id_valid(bad)) << bad;
  const std::string path = vt::scratch_dir() + "/u.wav";
  ASSERT_TRUE(write_speech_wav(path, {1.0f, -1.0f, 0.5f, -0.25f, 2.0f}, 24000, 50));
  auto back = verify_speech_output(path);
  ASSERT_TRUE(back.ok()) << back.error();
  // Sample × volume × 32768: 1.0 at volume 50 gives 16384. 2.0 gives 32768 and is clamped to
  // 32767, so the clamp follows the volume; clamping first would have given 16384.
  EXPECT_EQ(back->samples, (std::vector<std::int16_t>{16384, -16384, 8192, -4096, 32767}));
  ASSERT_TRUE(write_speech_wav(path, {-1.0f, -0.99999f}, 24000, 100));
  // -0.99999 × 32768 is about -32767.67 and is cut to -32767; rounding would have given -32768.
  EXPECT_EQ(verify_speech_output(path)->samples, (std::vector<std::int16_t>{-32768, -32767}));
  EXPECT_FALSE(write_speech_wav(path, {0.1f}, 0, 100));
}

// `speak_text` from the page: the request's shape as the shell checks it, the refusals that also
// go out as "error" states, nothing started for empty text or volume 0, and a request whose
// package is not installed ending on its thread as "voice_not_ready".
TEST(SpeechReading, SpeakTextChecksTheRequestAndEndsWithoutAPackageAsNotReady) {
  ScopedSpeakers s;
  s.speakers.list = {{"desk"}};
  s.speakers.default_name = "desk";
  const std::string base = vt::scratch_dir();
  vt::ScopedEnv lad{"LOCALAPPDATA", base};
  vt::ScopedEnv fake{"VANTREL_TEST_SPEECH", "fake"};
  const std::string voice = "kokoro.multi.v1_0.af_alloy";
  // The fields are taken as json rather than as typed values, so that a test can pass a fraction
  // or a number out of range.
  const auto request = [&](json text, json id, json speed, json volume) {
    return json{{"request", {{"text", text}, {"selectionId", id}, {"speed", speed}, {"volume", volume}}}};
  };
  const auto refusal = [](const vt::Call& c) {
    // Gives an empty string when there is no answer or it is not a refusal, so the comparison
    // fails plainly instead of reading a value that is absent.
    return c.answer && c.answer->kind == Answer::Kind::Refusal ? c.answer->value.get<std::string>() : std::string();
  };

  // Shapes the shell refuses: nothing is taken, nothing is sent.
  struct Bad {
    json args;
    const char* said;
  } shapes[] = {
      {request("hi", voice, 1, 256),
       "invalid args `request` for command `speak_text`: invalid value: integer `256`, expected u8"},
      {request("hi", voice, 1, -1),
       "invalid args `request` for command `speak_text`: invalid value: integer `-1`, expected u8"},
      {request("hi", voice, 1, 50.5),
       "invalid args `request` for command `speak_text`: invalid type: floating point `50.5`, expected u8"},
      {json{{"request", {{"text", "hi"}, {"selectionId", voice}, {"speed", 1}}}},
       "invalid args `request` for command `speak_text`: missing field `volume`"},
      {json{{"request", {{"text", "hi"}, {"selectionId", voice}, {"speed", 1}, {"volume", 1}, {"pitch", 2}}}},
       "invalid args `request` for command `speak_text`: unknown field `pitch`, expected one of `text`, `selectionId`, "
       "`speed`, `volume`"},
  };
  for (const Bad& b : shapes) {
    vt::FakeApp app;
    const std::uint64_t before = current_speech_request();
    EXPECT_EQ(refusal(vt::call(app, "speak_text", b.args)), b.said);
    // A request of the wrong shape takes no id, so it does not silence a reading that is under
    // way.
    EXPECT_EQ(current_speech_request(), before);
    EXPECT_TRUE(speech_events(app).empty());
  }

  // Refusals of the request itself: an "error" state and the same sentence.
  struct Refused {
    json args;
    const char* code;
    // The id is repeated only when it names a known voice. 97 letters are too long for an id,
    // while 96 have a valid form but match no voice; both report null.
    json selection;
  } refused[] = {
      {request("hi", std::string(97, 'a'), 1, 50), "voice_id_invalid", nullptr},
      {request("hi", "a b", 1, 50), "voice_id_invalid", nullptr},
      {request("hi", std::string(96, 'a'), 1, 50), "voice_unknown", nullptr},
      {request(std::string(16385, 'x'), voice, 1, 50), "speech_text_too_long", voice},
  };
  for (const Refused& r : refused) {
    vt::FakeApp app;
    EXPECT_EQ(refusal(vt::call(app, "speak_text", r.args)), speech_error_message(r.code)) << r.code;
    auto events = speech_events(app);
    ASSERT_EQ(events.size(), 1u) << r.code;
    EXPECT_EQ(events[0]["error"]["code"], r.code);
    EXPECT_EQ(events[0]["selectionId"], r.selection);
    EXPECT_EQ(events[0]["requestId"], current_speech_request());
  }

  // Nothing to read: "finished", answered with the trimmed id, no thread.
  for (const json& args : {request(std::string("\0", 1), "  " + voice + " ", 1, 50), request("hello", voice, 1, 0)}) {
    vt::FakeApp app;
    auto c = vt::call(app, "speak_text", args);
    ASSERT_TRUE(c.answer && c.answer->kind == Answer::Kind::Value);
    EXPECT_EQ(c.answer->value.dump(), json({{"requestId", current_speech_request()}, {"selectionId", voice}}).dump());
    EXPECT_EQ(phases(app), (std::vector<std::string>{"finished"}));
  }

  // A real request with no package installed: "preparing", then its thread says not ready.
  vt::FakeApp app;
  // 255 is the largest volume the u8 field takes, and a speed of 10 gets through the check of the
  // request as well.
  auto c = vt::call(app, "speak_text", request("Hello there", voice, 10, 255));
  ASSERT_TRUE(c.answer && c.answer->kind == Answer::Kind::Value);
  // The second state comes from the request's own thread, after the call has been answered.
  ASSERT_TRUE(vt::wait_until([&] { return phases(app).size() == 2; }));
  EXPECT_EQ(phases(app), (std::vector<std::string>{"preparing", "error"}));
  EXPECT_EQ(speech_events(app)[1]["error"]["code"], "voice_not_ready");
  EXPECT_EQ(speech_events(app)[1]["engineId"], "kokoro");
}

// An installed package whose files pass their proof but whose model the speech library cannot
// use (random bytes, a valid ONNX file of another kind): its load check refuses it in a child of
// ours, the reading ends with "neural_voice_engine_failed" and this process, the app here, lives
// on; a second reading of the same package asks no second child.
TEST(SpeechReading, AModelTheLibraryCannotLoadEndsTheReadingAndTheAppLives) {
  ScopedSpeakers s;
  s.speakers.list = {{"desk"}};
  s.speakers.default_name = "desk";
  set_speech_library_path(std::string(VANTREL_BINARY_DIR) + "/speech/libsherpa-onnx-c-api.so");
  // Unset for this test, so that the scripted voice does not step in for the real library.
  vt::ScopedEnv real{"VANTREL_TEST_SPEECH", std::nullopt};
  const std::string voice = "kokoro.multi.v1_0.af_alloy";
  struct Case {
    const char* name;
    std::optional<std::string> model;  // nothing: the fixture's own random bytes
  };
  const Case cases[] = {{"random bytes", std::nullopt}, {"an ONNX model of another kind", vt::onnx_of_another_kind()}};
  for (const Case& c : cases) {
    const std::string base = vt::scratch_dir();
    vt::ScopedEnv lad{"LOCALAPPDATA", base};
    vt::VoicePackageFixture package;
    for (auto& [path, bytes] : package.files)
      if (path == "model.onnx" && c.model) bytes = *c.model;
    // The library checks for this file before it reads the model.
    package.files.emplace_back("espeak-ng-data/intonations", std::string(64, 'i'));
    // The added entry stands at the end, so the list is put back into order by lower-cased path
    // before the package data is made from it.
    std::sort(package.files.begin(), package.files.end(), [](const auto& a, const auto& b) {
      return vantrel::text::ascii_lower(a.first) < vantrel::text::ascii_lower(b.first);
    });
    set_voice_package_data_for_tests(package.data("https://127.0.0.1:9/ok/kokoro-multi-lang-v1_0.tar.bz2"));
    // Drops what was remembered about an earlier package, so that the files of each case are
    // verified afresh.
    clear_voice_package_verification();
    package.install(base + "/com.orlemokestu.vantrel/models/voices");
    const std::uint64_t checks = speech_load_checks_started();
    for (const char* text : {"Hello there", "Hello again"}) {
      vt::FakeApp app;
      const json args{{"request", {{"text", text}, {"selectionId", voice}, {"speed", 1.0}, {"volume", 80}}}};
      ASSERT_EQ(vt::call(app, "speak_text", args).answer->kind, Answer::Kind::Value) << c.name;
      // A generous limit, as the first reading starts a child process that loads the real library.
      ASSERT_TRUE(vt::wait_until([&] { return phases(app).size() == 2; }, std::chrono::seconds(60))) << c.name;
      EXPECT_EQ(phases(app), (std::vector<std::string>{"preparing", "error"})) << c.name;
      EXPECT_EQ(speech_events(app)[1]["error"]["code"], "neural_voice_engine_failed") << c.name;
      EXPECT_EQ(speech_events(app)[1]["error"]["message"], "Kokoro could not load the verified voice package")
          << c.name;
    }
    // Two readings raise the count by one: the first one's refusal is remembered and answers the
    // second.
    EXPECT_EQ(speech_load_checks_started(), checks + 1) << c.name;
  }
  // Every check's child was waited for: none is left defunct.
  EXPECT_EQ(vt::defunct_children(), std::vector<int>{});
  set_voice_package_data_for_tests(std::nullopt);
  clear_voice_package_verification();
  release_speaker_keep_alive();
}

// A reading from the page over an installed package, with the scripted synthesiser on a fake
// speaker: "preparing", "playing", "finished"; of two requests in a row the first says nothing
// after its "preparing", and `speech_stop` then sends "stopped" with the next id.
TEST(SpeechReading, SpeakTextReadsFromAnInstalledPackageAndANewerRequestSilencesTheOlder) {
  ScopedSpeakers s;
  s.speakers.list = {{"desk"}};
  s.speakers.default_name = "desk";
  const std::string base = vt::scratch_dir();
  vt::ScopedEnv lad{"LOCALAPPDATA", base};
  vt::ScopedEnv fake{"VANTREL_TEST_SPEECH", "fake"};
  vt::VoicePackageFixture package;
  set_voice_package_data_for_tests(package.data("https://127.0.0.1:9/ok/kokoro-multi-lang-v1_0.tar.bz2"));
  clear_voice_package_verification();
  package.install(base + "/com.orlemokestu.vantrel/models/voices");
  const std::string voice = "kokoro.multi.v1_0.af_alloy";
  const auto request = [&](const std::string& text) {
    return json{{"request", {{"text", text}, {"selectionId", voice}, {"speed", 1.0}, {"volume", 80}}}};
  };

  vt::FakeApp app;
  ASSERT_EQ(vt::call(app, "speak_text", request("Hello there")).answer->kind, Answer::Kind::Value);
  ASSERT_TRUE(vt::wait_until([&] { return phases(app).size() == 3; }));
  EXPECT_EQ(phases(app), (std::vector<std::string>{"preparing", "playing", "finished"}));
  EXPECT_EQ(speech_events(app)[1]["actualVoiceId"], voice);

  vt::FakeApp first, second;
  vt::call(first, "speak_text", request(std::string(400, 'a')));
  vt::call(second, "speak_text", request("Hi"));
  ASSERT_TRUE(vt::wait_until([&] { return phases(second).size() == 3; }));
  EXPECT_EQ(phases(second), (std::vector<std::string>{"preparing", "playing", "finished"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a late state that must not come
  // The older request had sent "preparing" before the newer one took its id; its later states are
  // held back.
  EXPECT_EQ(phases(first), (std::vector<std::string>{"preparing"}));

  vt::FakeApp stopper;
  const std::uint64_t before = current_speech_request();
  vt::call(stopper, "speech_stop");
  ASSERT_EQ(phases(stopper), (std::vector<std::string>{"stopped"}));
  // A stop takes an id of its own, one above the latest, which is what makes earlier readings
  // superseded.
  EXPECT_EQ(speech_events(stopper)[0]["requestId"], before + 1);
  set_voice_package_data_for_tests(std::nullopt);
  clear_voice_package_verification();
  release_speaker_keep_alive();
}
