#pragma once
// Microphones and speakers: choosing and opening the microphone, turning what it delivers into
// mono float samples for a bounded queue, the microphone's one owner at a time, the process-wide
// choice of speaker, and the page's device commands.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "host/answer.h"
#include "host/app.h"
#include "platform/audio.h"
#include "platform/clock.h"

namespace vantrel {

struct MicrophoneChoice {
  std::string device;  // the name that opens it
  std::string name;    // the name said in messages
  bool fell_back = false;
};
Result<MicrophoneChoice, std::string> choose_microphone(const std::optional<std::string>& requested);

// One mono value per whole frame of interleaved samples.
std::vector<float> capture_to_mono(const void* samples, std::size_t count, std::uint16_t channels,
                                   platform::SampleFormat format);

// The microphone's one owner at a time.
enum class MicOwner { None, Dictation, Recording };
bool claim_microphone(MicOwner owner);
void release_microphone();
MicOwner microphone_owner();
// Why a claim was refused, in the words of whoever holds it.
std::string microphone_busy_sentence();

// The bounded queue of 32 chunks between the capture callback and the dictation worker. The
// sender never waits; the queue closes when its sender or its receiver is dropped.
class CaptureQueue {
 public:
  enum class Push { Sent, Full, Closed };
  enum class Take { Chunk, TimedOut, Closed };
  explicit CaptureQueue(std::size_t capacity) : capacity_(capacity) {}
  Push push(std::vector<float> chunk);
  Take take(std::vector<float>& into, platform::Instant deadline);
  bool try_take(std::vector<float>& into);
  void close_sender();
  void close_receiver();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<float>> chunks_;
  std::size_t capacity_;
  bool sender_gone_ = false, receiver_gone_ = false;
};
inline constexpr std::size_t kCaptureQueueChunks = 32;

// Owners of the queue's two ends: dropping one closes that side.
class CaptureSender {
 public:
  explicit CaptureSender(std::shared_ptr<CaptureQueue> q) : q_(std::move(q)) {}
  CaptureSender(CaptureSender&&) = default;
  ~CaptureSender() {
    if (q_) q_->close_sender();
  }
  CaptureQueue::Push push(std::vector<float> chunk) { return q_->push(std::move(chunk)); }

 private:
  std::shared_ptr<CaptureQueue> q_;
};

// The dictation microphone thread's body: open, poll every 40 ms, close, give back the claim.
void dictation_microphone_thread(AppHandle& app, std::uint64_t session, std::optional<std::string> device,
                                 std::unique_ptr<CaptureSender> sender);

// The chosen speaker, kept for the life of the process; nothing means the system default.
std::optional<std::string> read_selected_speaker();
std::optional<std::string> default_speaker_name();

namespace device_commands {
void input_devices(AppHandle& app, const json& args, Resolver resolve);
void output_devices(AppHandle& app, const json& args, Resolver resolve);
void set_output_device(AppHandle& app, const json& args, Resolver resolve);
}  // namespace device_commands

}  // namespace vantrel
