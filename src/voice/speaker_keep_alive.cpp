/*
 * Keeps a speaker awake by playing silence on it. Arming, releasing and giving up only edit one
 * shared slot under its mutex and signal; a single detached thread does the opening, starting and
 * closing of the stream. That thread copies the request, chooses the speaker, opens the stream,
 * and holds it until the request is cleared, changes or passes its deadline. In the other
 * direction it reports through held_device, which callers read or wait on. Both sides share one
 * condition variable, so signals go to all waiters.
 */
#include "voice/speaker_keep_alive.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "voice/speech_playback.h"

namespace vantrel {

namespace au = platform;
namespace fs = platform;

namespace {

// The request: nothing to hold, the default speaker (an empty optional inside), or a name.
using SpeakerRequest = std::optional<std::optional<std::string>>;

struct KeepAliveSlot {
  std::mutex mu;
  std::condition_variable cv;
  SpeakerRequest request;
  platform::Instant deadline;
  bool thread_started = false;
  std::optional<std::string> held_device;  // while the silence stream is open
  std::set<std::string> one_stream_devices;
};

// Never destroyed: the keep-alive thread waits on it until the process ends.
KeepAliveSlot& slot() {
  static KeepAliveSlot* s = new KeepAliveSlot();
  return *s;
}

std::atomic<std::int64_t> g_span_ms{std::chrono::milliseconds(kKeepAliveSeconds).count()};

void keep_alive_thread() {
  KeepAliveSlot& s = slot();
  for (;;) {
    std::optional<std::string> wanted;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      for (;;) {
        s.cv.wait(lock, [&] { return s.request.has_value(); });
        // A request whose deadline passed before the thread got here is dropped, and the thread
        // sleeps again.
        if (platform::now() < s.deadline) break;
        s.request.reset();
      }
      wanted = *s.request;
    }
    auto choice = choose_speaker(wanted);
    bool one_stream = false;
    if (choice.ok()) {
      std::lock_guard<std::mutex> lock(s.mu);
      one_stream = s.one_stream_devices.count(choice->device) > 0;
    }
    if (!choice.ok() || one_stream || !playback_format_served(choice->config.format)) {
      // Clearing the request sends the loop back to sleep; left in place, it would make the thread
      // try the same speaker again without pause.
      release_speaker_keep_alive();
      continue;
    }
    const au::SampleFormat format = choice->config.format;
    auto built = au::audio().open_output(
        choice->device, choice->config,
        [format](void* out, std::size_t count) {
          fill_silence(format, out, count);
          return true;
        },
        [](const std::string&) { release_speaker_keep_alive(); });
    if (!built.ok()) {
      release_speaker_keep_alive();
      continue;
    }
    std::unique_ptr<au::AudioStream> stream = std::move(built.value());
    if (!stream->start().ok()) {
      release_speaker_keep_alive();
      stream.reset();
      continue;
    }
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.held_device = choice->device;
      for (;;) {
        if (!s.request) break;
        // Arming again for the same speaker leaves the two equal, so the stream stays open and
        // only the deadline moves.
        if (*s.request != wanted) break;  // another speaker: reopened at once
        if (platform::now() >= s.deadline) {
          s.request.reset();
          break;
        }
        // Each pass reads the deadline afresh, so a wake at the old time goes on waiting if an
        // arming has moved it.
        s.cv.wait_until(lock, s.deadline);
      }
    }
    // Closed with the mutex free, because the stream's error callback takes it too. held_device is
    // cleared only afterwards, so a waiter is not told the device is free while the stream still
    // exists.
    stream.reset();
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.held_device.reset();
    }
    s.cv.notify_all();
  }
}

}  // namespace

void arm_speaker_keep_alive(const std::optional<std::string>& speaker) {
  KeepAliveSlot& s = slot();
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // An empty speaker still makes a present request, with an empty optional inside, so it asks
    // for the default speaker and is not read as a release.
    s.request = speaker;
    s.deadline = platform::now() + std::chrono::milliseconds(g_span_ms.load());
    start = !s.thread_started;
    s.thread_started = true;
  }
  s.cv.notify_all();
  // When no thread can be had, replies still play; they only open the speaker each time.
  if (start)
    fs::spawn_detached([] {
      fs::set_current_thread_name("vantrel-speaker");
      keep_alive_thread();
    });
}

void release_speaker_keep_alive() {
  KeepAliveSlot& s = slot();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.request.reset();
  }
  s.cv.notify_all();
}

bool keep_alive_holds(const std::string& device) {
  std::lock_guard<std::mutex> lock(slot().mu);
  // An empty held_device equals no string, not even an empty one, so this is false while nothing
  // is held.
  return slot().held_device == device;
}

bool give_up_keep_alive_on(const std::string& device, std::chrono::milliseconds limit) {
  KeepAliveSlot& s = slot();
  std::unique_lock<std::mutex> lock(s.mu);
  s.one_stream_devices.insert(device);
  s.request.reset();
  s.cv.notify_all();
  // The wait lets go of the mutex, which the thread needs to clear held_device. It answers true at
  // once when the device was not held.
  return s.cv.wait_for(lock, limit, [&] { return s.held_device != device; });
}

void set_keep_alive_span_for_tests(std::chrono::milliseconds span) { g_span_ms.store(span.count()); }

}  // namespace vantrel
