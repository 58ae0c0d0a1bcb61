/*
 * Plays one checked reply on a speaker and reports how it went. The speaker is chosen and an
 * output stream built around a cursor, which the device's callback moves through the samples,
 * interpolating to the device's rate and converting to its format. The callback and the waiting
 * thread meet only in the shared SpeechJob: the callback raises started, finished or failed, and
 * reads cancelled. The job must be installed for the request before the stream starts, and the
 * stream is dropped at the end.
 */
#include "voice/speech_playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "voice/microphone.h"
#include "voice/speaker_keep_alive.h"

namespace vantrel {

namespace au = platform;
namespace fs = platform;

namespace {

constexpr const char* kStartFailed = "neural_voice_playback_start_failed";

template <class T>
T converted(float v);
template <>
float converted<float>(float v) {
  return v;
}
template <>
double converted<double>(float v) {
  return static_cast<double>(v);
}
template <>
std::int16_t converted<std::int16_t>(float v) {
  // Full scale 1.0 would give 32768, one more than the type holds, hence the uneven clamp. A
  // source sample divided by 32768 comes back as itself.
  const float x = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(x);
}
template <>
std::int32_t converted<std::int32_t>(float v) {
  // NaN fails both comparisons below and would reach the cast, where it has no defined result. The
  // limits are tested before the cast for the same reason.
  if (std::isnan(v)) return 0;
  const double x = static_cast<double>(v) * 2147483648.0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}
template <>
std::uint16_t converted<std::uint16_t>(float v) {
  // Moves the signed range up by half: -32768 becomes 0, 0 becomes 32768 and 32767 becomes 65535.
  return static_cast<std::uint16_t>(converted<std::int16_t>(v) + 32768);
}
template <>
std::uint8_t converted<std::uint8_t>(float v) {
  // 0.5 gives 64, stored as 192.
  const float x = std::clamp(v * 128.0f, -128.0f, 127.0f);
  return static_cast<std::uint8_t>(static_cast<int>(x) + 128);
}

// The unsigned formats rest at their midpoint; zero there would be the lowest level, not silence.
template <class T>
constexpr T silence_of() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return 128;
  if constexpr (std::is_same_v<T, std::uint16_t>) return 32768;
  return T{};
}

// Fills one callback's buffer of len samples, counted over all channels. Past the reply's end it
// writes silence and counts it towards the finish.
template <class T>
void fill_as(PlaybackCursor& c, T* out, std::size_t len) {
  SpeechJob& job = *c.job;
  // A cancelled job gets silence with the cursor left where it is, and neither started nor
  // finished is raised.
  if (job.cancelled.load(std::memory_order_relaxed)) {
    std::fill(out, out + len, silence_of<T>());
    return;
  }
  // The first callback is what confirms playback to await_playback_start.
  if (!job.started.load(std::memory_order_relaxed)) job.raise(job.started);
  const std::uint16_t oc = c.output_channels;
  std::uint64_t frames = 0, written = 0;
  if (oc != 0) {
    frames = len / oc;
    const std::int16_t* s = c.samples->data();
    const std::uint16_t sc = c.source_channels;
    // With no source frames this wraps to a huge number, but then every index is past the end and
    // it is not used.
    const std::uint64_t last = c.frames - 1;
    for (std::uint64_t f = 0; f < frames; ++f) {
      T* frame = out + f * oc;
      // The high 32 bits are the source frame, the low 32 the fraction towards the next. A
      // position of 0x180000000 is 1.5: halfway from frame 1 to frame 2, so samples of 100 and 200
      // there give 150.
      const std::uint64_t idx = c.position >> 32;
      if (idx >= c.frames) {
        std::fill(frame, frame + oc, silence_of<T>());
        continue;
      }
      // The last frame is blended with itself, which keeps the read inside the samples.
      const std::uint64_t next = std::min(idx + 1, last);
      const float frac = static_cast<float>(static_cast<std::uint32_t>(c.position)) * 0x1p-32f;
      for (std::uint16_t ch = 0; ch < oc; ++ch) {
        // Output channels beyond the source's repeat its last one, so mono reaches both sides of a
        // stereo speaker. A stereo reply on a mono speaker plays its first channel only; the two
        // are not mixed.
        const std::uint16_t sch = std::min<std::uint16_t>(ch, static_cast<std::uint16_t>(sc - 1));
        const float a = static_cast<float>(s[idx * sc + sch]) / 32768.0f;
        const float b = static_cast<float>(s[next * sc + sch]) / 32768.0f;
        frame[ch] = converted<T>(frac * (b - a) + a);
      }
      // Stops at the top of the range, since wrapping would start the reply again.
      c.position = c.position > UINT64_MAX - c.step ? UINT64_MAX : c.position + c.step;
      ++written;
    }
    std::fill(out + frames * oc, out + len, silence_of<T>());
  }
  if ((c.position >> 32) < c.frames) return;
  // Only frames after the reply count: if 100 of 480 were written, the tail grows by 380. Finished
  // is raised once the tail reaches its limit, so the reply's last samples have silence behind
  // them before the stream is closed.
  const std::uint64_t silent = frames - written;
  c.tail_frames = c.tail_frames > UINT64_MAX - silent ? UINT64_MAX : c.tail_frames + silent;
  if (c.tail_frames >= c.tail_limit && !job.finished.load(std::memory_order_relaxed)) job.raise(job.finished);
}

// Calls fn with a zero of the format's C++ type, which a generic lambda uses to pick its T. For
// any other format fn is not called, which is how playback_format_served gets its answer; the fill
// functions then leave the buffer untouched.
template <class F>
void with_format(au::SampleFormat f, F&& fn) {
  switch (f) {
    case au::SampleFormat::I16: return fn(std::int16_t{});
    case au::SampleFormat::I32: return fn(std::int32_t{});
    case au::SampleFormat::U8: return fn(std::uint8_t{});
    case au::SampleFormat::U16: return fn(std::uint16_t{});
    case au::SampleFormat::F32: return fn(float{});
    case au::SampleFormat::F64: return fn(double{});
    default: return;
  }
}

}  // namespace

Result<VerifiedSpeech, std::string> verify_speech_output(const std::string& path) {
  auto info = fs::files().stat(path);
  if (!info.ok()) return err(std::string("neural_voice_output_missing"));
  if (info->type != fs::FileType::Regular || info->size > kSpeechFileCap)
    return err(std::string("neural_voice_output_invalid"));
  // The cap is passed again because the file can grow between the stat and the read.
  auto bytes = fs::files().read_file(path, kSpeechFileCap);
  if (!bytes.ok()) return err(std::string("neural_voice_output_invalid"));
  return verify_speech_bytes(bytes.value());
}

bool playback_format_served(au::SampleFormat f) {
  bool served = false;
  with_format(f, [&](auto) { served = true; });
  return served;
}

void fill_silence(au::SampleFormat f, void* out, std::size_t count) {
  with_format(f, [&](auto zero) {
    using T = decltype(zero);
    std::fill(static_cast<T*>(out), static_cast<T*>(out) + count, silence_of<T>());
  });
}

Result<SpeakerChoice, std::string> choose_speaker(const std::optional<std::string>& name) {
  SpeakerChoice c;
  // A blank name counts as no name: the default speaker is used and not reported as a
  // substitution.
  const std::string wanted(name ? text::trim(*name) : std::string_view());
  bool found = false;
  if (!wanted.empty()) {
    auto listed = au::audio().devices(au::AudioDirection::Playback);
    if (listed.ok())
      for (const auto& d : listed.value())
        if (d && *d == wanted) {
          c.device = c.name = *d;
          found = true;
          break;
        }
    // Also set when the devices could not be listed, since the named speaker was not found then
    // either.
    c.substituted = !found;
  }
  if (!found) {
    std::optional<std::string> def = au::audio().default_device(au::AudioDirection::Playback);
    if (!def) return err(std::string(kStartFailed));
    c.device = *def;
    // Only the name shown to the user is filled in; the device string stays empty.
    c.name = def->empty() ? std::string("the system default speaker") : *def;
  }
  auto config = au::device_default_config(c.device, au::AudioDirection::Playback);
  if (!config.ok() || config->channels == 0) return err(std::string(kStartFailed));
  c.config = config.value();
  return c;
}

PlaybackCursor make_playback_cursor(const VerifiedSpeech& speech, const au::AudioConfig& output,
                                    std::shared_ptr<SpeechJob> job) {
  PlaybackCursor c;
  // The samples are copied, so the callback does not depend on the caller's speech staying alive.
  c.samples = std::make_shared<const std::vector<std::int16_t>>(speech.samples);
  c.source_channels = speech.channels;
  c.frames = speech.channels ? speech.samples.size() / speech.channels : 0;
  // From 24000 to 48000 Hz the step is 2^31, half a source frame for each output frame. An output
  // rate of 0 gives a step of 0, a cursor that would not move; start_speech_playback refuses that
  // rate first.
  c.step = output.sample_rate ? (std::uint64_t{speech.sample_rate} << 32) / output.sample_rate : 0;
  // At 48000 Hz this is 7200 frames.
  c.tail_limit = std::uint64_t{output.sample_rate} * 150 / 1000;
  c.output_channels = output.channels;
  c.format = output.format;
  c.job = std::move(job);
  return c;
}

void fill_playback(PlaybackCursor& c, void* out, std::size_t count) {
  with_format(c.format, [&](auto zero) { fill_as(c, static_cast<decltype(zero)*>(out), count); });
}

Result<SpeechPlayback, std::string> start_speech_playback(const VerifiedSpeech& speech,
                                                          std::shared_ptr<SpeechJob> job) {
  auto choice = choose_speaker(read_selected_speaker());
  if (!choice.ok()) return err(choice.error());
  const au::AudioConfig& out = choice->config;
  if (out.sample_rate == 0 || speech.channels == 0 || speech.sample_rate == 0 ||
      speech.samples.size() < speech.channels)
    return err(std::string(kStartFailed));
  if (!playback_format_served(out.format)) return err(std::string(kStartFailed));
  // The data callback shares ownership of the cursor, and the cursor of the job, so both last as
  // long as the stream needs them after this function returns.
  auto cursor = std::make_shared<PlaybackCursor>(make_playback_cursor(speech, out, job));
  const auto open = [&] {
    return au::audio().open_output(
        choice->device, out,
        [cursor](void* samples, std::size_t count) {
          fill_playback(*cursor, samples, count);
          return true;
        },
        [job](const std::string&) { job->raise(job->failed); });
  };
  auto built = open();
  // A device that takes one stream at a time refuses the reply while the silence holds it.
  if (!built.ok() && keep_alive_holds(choice->device) && give_up_keep_alive_on(choice->device, std::chrono::seconds(2)))
    built = open();
  if (!built.ok()) return err(std::string(kStartFailed));
  return SpeechPlayback{std::move(built.value()), choice->name, choice->substituted};
}

bool await_playback_start(SpeechJob& job, std::chrono::milliseconds limit) {
  const auto deadline = platform::now() + limit;
  for (;;) {
    // Started wins: a job that began and has since failed or been cancelled still answers true,
    // and the caller learns of the end by polling.
    if (job.started.load() || job.failed.load() || job.cancelled.load()) return job.started.load();
    const auto now = platform::now();
    if (now >= deadline) return job.started.load();
    // The cast drops fractions of a millisecond, so 0.4 ms left would become a wait of 0 and a
    // busy loop; the added millisecond prevents that. The cap of 100 ms has the flags read again
    // regularly.
    job.wait(
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1),
                 std::chrono::milliseconds(100)));
  }
}

void run_speech_playback(AppHandle& app, const VerifiedSpeech& speech, std::uint64_t request_id,
                         const std::string& selection_id, const std::string& voice_id) {
  auto fail = [&](const char* code, const char* message) {
    // An error for a request that is no longer current is dropped, so it cannot replace the state
    // of a newer one.
    if (!speech_request_is_current(request_id)) return;
    SpeechState s = speech_error_state(request_id, code, selection_id, true);
    s.error->message = message;
    emit_speech_state(app, s);
  };
  auto job = std::make_shared<SpeechJob>();
  // Declared after job, so on every early return the stream is destroyed before this function's
  // hold on the job.
  auto playback = start_speech_playback(speech, job);
  if (!playback.ok()) return fail(kStartFailed, "Kokoro audio could not start playing");
  // Installed before the stream starts, so the failure paths below can take the job back. If it is
  // refused, the stream is dropped unstarted and nothing is reported.
  if (!install_speech_job(request_id, job)) return;
  if (auto started = playback->stream->start(); !started.ok()) {
    // The error is reported only by whoever still gets the job; if it has already been taken, this
    // ends quietly. Raising cancelled turns any remaining callbacks to silence.
    if (auto mine = take_speech_job(request_id)) {
      mine->raise(mine->cancelled);
      fail(kStartFailed, "Kokoro audio could not start playing");
    }
    return;
  }
  // A cancel also answers false here, not just a failure or the time limit.
  if (!await_playback_start(*job)) {
    if (auto mine = take_speech_job(request_id)) {
      mine->raise(mine->cancelled);
      fail(kStartFailed, "Kokoro audio did not confirm playback");
    }
    return;
  }
  std::optional<std::string> substitution;
  if (playback->substituted)
    substitution = "The chosen speaker is not on this machine, so " + playback->name +
                   " is playing this reply instead. Pick another in Settings.";
  if (!emit_playing_if_current(app, request_id, selection_id, voice_id, std::move(substitution))) return;
  for (;;) {
    job->wait(std::chrono::milliseconds(100));
    // 0 keeps waiting, 1 reports the finish and 2 the failure; any other answer ends the loop with
    // nothing reported.
    const int polled = poll_speech_job(request_id);
    if (polled == 0) continue;
    if (polled == 1) {
      SpeechState s;
      s.requestId = request_id;
      s.phase = "finished";
      s.selectionId = selection_id;
      s.engineId = "kokoro";
      s.actualVoiceId = voice_id;
      emit_speech_state(app, s);
    } else if (polled == 2) {
      fail("neural_voice_playback_failed", "Kokoro audio stopped before completing");
    }
    break;
  }
  // Dropping the stream stops the device's callbacks before the job goes.
  playback->stream.reset();
}

}  // namespace vantrel
