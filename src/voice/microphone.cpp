/*
 * Captures microphone audio for dictation and answers requests to list audio devices and choose a
 * speaker. dictation_microphone_thread picks an input device, checks its format and opens a stream
 * whose callback, CaptureSink, mixes each buffer down to mono and pushes it into a bounded
 * CaptureQueue, from which the session's worker takes it. One atomic claim keeps the microphone to
 * a single owner, and the thread gives it back only after closing the stream. The chosen speaker
 * is separate state behind its own mutex.
 */
#include "voice/microphone.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "common/text.h"
#include "voice/dictation.h"

namespace vantrel {

namespace au = platform;

// The capture queue.

CaptureQueue::Push CaptureQueue::push(std::vector<float> chunk) {
  std::lock_guard<std::mutex> lock(mu_);
  if (receiver_gone_) return Push::Closed;
  // A full queue refuses the new chunk at once and keeps the older ones, so the capture thread
  // does not wait for the reader to make room.
  if (chunks_.size() >= capacity_) return Push::Full;
  chunks_.push_back(std::move(chunk));
  cv_.notify_all();
  return Push::Sent;
}

CaptureQueue::Take CaptureQueue::take(std::vector<float>& into, au::Instant deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return !chunks_.empty() || sender_gone_; });
  // Chunks are looked at before the closed flag, so audio queued before the sender went away is
  // still handed out, and Closed means the queue is empty as well.
  if (!chunks_.empty()) {
    into = std::move(chunks_.front());
    chunks_.pop_front();
    return Take::Chunk;
  }
  return sender_gone_ ? Take::Closed : Take::TimedOut;
}

bool CaptureQueue::try_take(std::vector<float>& into) {
  std::lock_guard<std::mutex> lock(mu_);
  if (chunks_.empty()) return false;
  into = std::move(chunks_.front());
  chunks_.pop_front();
  return true;
}

void CaptureQueue::close_sender() {
  std::lock_guard<std::mutex> lock(mu_);
  sender_gone_ = true;
  cv_.notify_all();
}

// Drops unread audio and makes later pushes answer Closed. No wake-up is sent, because only the
// receiving side waits on the condition variable.
void CaptureQueue::close_receiver() {
  std::lock_guard<std::mutex> lock(mu_);
  receiver_gone_ = true;
  chunks_.clear();
}

// The claim.

namespace {
// 0 means free, so no MicOwner that claims the microphone may have the value 0.
std::atomic<int> g_owner{0};
}

bool claim_microphone(MicOwner owner) {
  int expected = 0;
  return g_owner.compare_exchange_strong(expected, static_cast<int>(owner));
}
// Frees the claim without checking who holds it, so only the holder may call this.
void release_microphone() { g_owner.store(0); }
MicOwner microphone_owner() { return static_cast<MicOwner>(g_owner.load()); }

std::string microphone_busy_sentence() {
  if (microphone_owner() == MicOwner::Recording)
    return "A voice note is recording. Stop it before dictating — the microphone has one owner at a time.";
  return "The previous microphone stream is still shutting down";
}

// Choosing and converting.

Result<MicrophoneChoice, std::string> choose_microphone(const std::optional<std::string>& requested) {
  const std::string wanted(requested ? text::trim(*requested) : std::string_view());
  bool fell_back = false;
  if (!wanted.empty()) {
    auto listed = au::audio().devices(au::AudioDirection::Capture);
    if (listed.ok())
      for (const auto& name : listed.value())
        if (name && *name == wanted) return MicrophoneChoice{*name, *name, false};
    // Reached when the wanted name is not listed or the listing itself failed. Asking for "USB
    // Mic" when it is unplugged gives the default device with fell_back true, while a blank
    // request gives the same device with fell_back false.
    fell_back = true;
  }
  std::optional<std::string> device = au::audio().default_device(au::AudioDirection::Capture);
  if (!device) return err(std::string("no microphone found"));
  return MicrophoneChoice{*device, device->empty() ? "the system default microphone" : *device, fell_back};
}

namespace {

float clamp_unit(float v) {
  // NaN would pass both comparisons below unchanged, and an infinity would swamp the average of
  // its frame, so either counts as silence.
  if (!std::isfinite(v)) return 0.0f;
  return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

template <class T, class F>
std::vector<float> mono_of(const void* data, std::size_t count, std::uint16_t channels, F to_float) {
  std::vector<float> out;
  if (channels == 0) return out;
  // The count covers the samples of all channels together: 7 samples on 2 channels make 3 frames,
  // and the odd sample is dropped. A frame of 0.5 and -0.1 becomes 0.2.
  const std::size_t frames = count / channels;
  out.reserve(frames);
  const auto* s = static_cast<const T*>(data);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += to_float(s[f * channels + c]);
    out.push_back(clamp_unit(sum / static_cast<float>(channels)));
  }
  return out;
}

}  // namespace

// Integer samples are scaled by 32768: a U16 of 0, 32768 and 65535 gives -1, 0 and just under 1,
// and an I16 of -32768 gives -1. Floats are clamped before the channels are averaged. Any other
// format gives an empty result, which CaptureSink passes over.
std::vector<float> capture_to_mono(const void* samples, std::size_t count, std::uint16_t channels,
                                   au::SampleFormat format) {
  switch (format) {
    case au::SampleFormat::F32: return mono_of<float>(samples, count, channels, [](float v) { return clamp_unit(v); });
    case au::SampleFormat::U16:
      return mono_of<std::uint16_t>(samples, count, channels,
                                    [](std::uint16_t v) { return (static_cast<float>(v) - 32768.0f) / 32768.0f; });
    case au::SampleFormat::I16:
      return mono_of<std::int16_t>(samples, count, channels,
                                   [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
    default: return {};
  }
}

// The dictation microphone thread.

namespace {

bool session_current(std::uint64_t session) {
  return session != 0 && dictation_flags().current_session.load() == session;
}

void saturating_increment(std::atomic<std::uint64_t>& n) {
  std::uint64_t v = n.load();
  // A failed exchange reloads v, so the loop retries with the latest value, and at the maximum it
  // stops instead of wrapping to 0.
  while (v != UINT64_MAX && !n.compare_exchange_weak(v, v + 1)) {
  }
}

// Runs on the device layer's capture thread: converts, queues, and on a full or closed queue
// only records the failure.
struct CaptureSink {
  std::uint64_t session;
  std::uint16_t channels;
  au::SampleFormat format;
  // Shared so that copies of the sink use one sender, which goes away with the last copy.
  std::shared_ptr<CaptureSender> sender;

  void operator()(const void* samples, std::size_t count) const {
    if (count == 0) return;
    std::vector<float> mono = capture_to_mono(samples, count, channels, format);
    if (mono.empty()) return;
    const CaptureQueue::Push r = sender->push(std::move(mono));
    if (r == CaptureQueue::Push::Sent) return;
    if (r == CaptureQueue::Push::Full) saturating_increment(dictation_flags().capture_overruns);
    // After a stop or a newer session a refused chunk is expected, since run_session closes the
    // receiver before it joins this thread's owner. An overrun has been counted by then, but no
    // failure is recorded.
    if (dictation_flags().stop_requested.load() || !session_current(session)) return;
    record_capture_failure(session, r == CaptureQueue::Push::Full
                                        ? "microphone capture overran its bounded queue; dictation stopped before "
                                          "dropping more audio"
                                        : "the dictation decoder stopped accepting microphone audio");
  }
};

// Must list the same formats as capture_to_mono; one accepted only here would open the stream and
// deliver no audio.
bool format_taken(au::SampleFormat f) {
  return f == au::SampleFormat::I16 || f == au::SampleFormat::U16 || f == au::SampleFormat::F32;
}

}  // namespace

void dictation_microphone_thread(AppHandle& app, std::uint64_t session, std::optional<std::string> device,
                                 std::unique_ptr<CaptureSender> sender) {
  DictationFlags& flags = dictation_flags();
  std::unique_ptr<au::AudioStream> stream;
  auto fail = [&](const std::string& sentence) { fail_dictation_session(app, session, sentence); };
  // Wrapped in a lambda so that each early return, failure or not, still reaches the shared
  // closing steps below.
  [&] {
    if (flags.stop_requested.load() || !session_current(session)) return;
    auto choice = choose_microphone(device);
    if (!choice.ok()) return fail(choice.error());
    std::optional<std::string> notice;
    if (choice->fell_back)
      notice = "The chosen microphone is not on this machine, so " + choice->name +
               " is listening instead. Pick another in Settings.";
    auto config = au::device_default_config(choice->device, au::AudioDirection::Capture);
    if (!config.ok()) return fail("microphone has no usable input format: " + config.error());
    if (config->sample_rate < 8000 || config->sample_rate > 192000)
      return fail("microphone sample rate " + std::to_string(config->sample_rate) + " Hz is unsupported");
    if (config->channels == 0) return fail("microphone reported zero input channels");
    // Stored before the stream opens, because the worker reads the rate when its first chunk
    // arrives.
    flags.capture_rate.store(config->sample_rate);
    if (!format_taken(config->format))
      return fail(std::string("unsupported microphone sample format ") + au::sample_format_name(config->format));
    // From here the sink owns the sender. The sender.reset() at the end matters for the returns
    // above this line, where the queue would otherwise not yet be closed when the claim is
    // released.
    CaptureSink sink{session, config->channels, config->format, std::shared_ptr<CaptureSender>(std::move(sender))};
    auto built = au::audio().open_input(choice->device, config.value(), sink, [session](const std::string& e) {
      record_capture_failure(session, "microphone stream stopped: " + e);
    });
    if (!built.ok()) return fail("could not open the microphone stream: " + built.error());
    stream = std::move(built.value());
    if (auto started = stream->start(); !started.ok())
      return fail("could not start the microphone stream: " + started.error());
    flags.microphone_open.store(true);
    emit_dictation_state(app, std::nullopt, notice);
    // The flags are polled, so a stop or a newer session is noticed after roughly 40 ms at most,
    // and the stream keeps capturing until then.
    while (!flags.stop_requested.load() && session_current(session))
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }();
  flags.microphone_open.store(false);
  // Closing the stream drops the queue's sender, so the worker sees the queue close; the claim
  // goes back only once the device is closed.
  stream.reset();
  sender.reset();
  release_microphone();
  if (std::optional<std::string> failure = take_capture_failure(session)) emit_dictation_state(app, *failure);
}

// Speakers.

namespace {
std::mutex g_speaker_mu;
// Empty while no speaker has been picked, in which case set_output_device judges availability by
// the system default.
std::optional<std::string> g_speaker;
}  // namespace

std::optional<std::string> read_selected_speaker() {
  std::lock_guard<std::mutex> lock(g_speaker_mu);
  return g_speaker;
}

std::optional<std::string> default_speaker_name() { return au::audio().default_device(au::AudioDirection::Playback); }

namespace device_commands {

namespace {

json or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

Result<json, std::string> device_list(au::AudioDirection d, const std::optional<std::string>& default_name) {
  auto listed = au::audio().devices(d);
  if (!listed.ok()) return err(listed.error());
  json devices = json::array();
  for (const auto& name : listed.value()) {
    // A device without a readable name is left out, since devices are chosen by name. With no
    // known default, isDefault is false throughout.
    if (!name) continue;
    devices.push_back(json{{"name", *name}, {"isDefault", default_name && *name == *default_name}});
  }
  return devices;
}

}  // namespace

void input_devices(AppHandle&, const json&, Resolver resolve) {
  const std::optional<std::string> def = au::audio().default_device(au::AudioDirection::Capture);
  auto devices = device_list(au::AudioDirection::Capture, def);
  if (!devices.ok()) return resolve(Answer::refuse("the microphones could not be listed: " + devices.error()));
  resolve(Answer::of(json{{"devices", devices.value()}, {"defaultName", or_null(def)}}));
}

void output_devices(AppHandle&, const json&, Resolver resolve) {
  const std::optional<std::string> def = default_speaker_name();
  auto devices = device_list(au::AudioDirection::Playback, def);
  if (!devices.ok()) return resolve(Answer::refuse("the speakers could not be listed: " + devices.error()));
  resolve(Answer::of(json{{"devices", devices.value()},
                          {"defaultName", or_null(def)},
                          {"selectedName", or_null(read_selected_speaker())}}));
}

// A missing, non-string or blank name clears the choice. The choice is stored even when that
// speaker is not present; the answer's "available" tells the caller, and it is also false when the
// speakers cannot be listed.
void set_output_device(AppHandle&, const json& args, Resolver resolve) {
  const std::string given = args.contains("name") && args["name"].is_string() ? args["name"].get<std::string>() : "";
  const std::string name(text::trim(given));
  // The limit is in bytes, so a name in a non-Latin script reaches it with fewer than 256
  // characters.
  if (name.size() > 256) return resolve(Answer::refuse("that speaker name is too long to be a device name"));
  std::optional<std::string> selected = name.empty() ? std::nullopt : std::optional<std::string>(name);
  {
    std::lock_guard<std::mutex> lock(g_speaker_mu);
    g_speaker = selected;
  }
  const std::optional<std::string> def = default_speaker_name();
  bool available = false;
  if (!selected) {
    available = def.has_value();
  } else if (auto listed = au::audio().devices(au::AudioDirection::Playback); listed.ok()) {
    for (const auto& n : listed.value())
      if (n && *n == *selected) available = true;
  }
  resolve(
      Answer::of(json{{"selectedName", or_null(selected)}, {"defaultName", or_null(def)}, {"available", available}}));
}

}  // namespace device_commands

}  // namespace vantrel
