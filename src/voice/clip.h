#pragma once
// Voice notes: recording from the microphone into memory and keeping the clip as a WAV in the
// media store, transcribing a stored clip on this machine, and exporting it as an MP3.
//
// Threads: start, status and cancel answer on the caller's thread; each recording has one
// thread that opens, polls every 40 ms and closes the microphone, while the device layer's
// capture thread appends samples; stop, transcription and export run off the window's thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "host/answer.h"
#include "host/app.h"

namespace vantrel {

inline constexpr std::uint64_t kClipSecondsCap = 480;  // 8 minutes

struct ClipReceipt {
  std::string asset_ref, mime;
  std::uint64_t byte_length = 0, duration_ms = 0;
  std::uint32_t sample_rate = 0;
};
json clip_receipt_json(const ClipReceipt& r);

// Appends a converted capture chunk, at most `cap` samples in all; a full buffer asks the
// recorder thread to close the microphone. The level follows every non-empty chunk.
void push_voice_note_samples(std::size_t cap, const std::vector<float>& chunk);

// The recognised text of mono samples at `rate`, through the English dictation model; one
// transcription at a time, each holding the dictation package lock throughout.
Result<std::string, std::string> transcribe_clip(const std::vector<float>& samples, std::uint32_t rate);

// Test hook: how long a stop waits for the last chunks (80 ms in the product).
void set_clip_stop_settle_for_tests(std::chrono::milliseconds settle);

namespace clip_commands {
void clip_record_start(AppHandle& app, const json& args, Resolver resolve);
void clip_record_stop(AppHandle& app, const json& args, Resolver resolve);
void clip_record_cancel(AppHandle& app, const json& args, Resolver resolve);
void clip_record_status(AppHandle& app, const json& args, Resolver resolve);
void clip_transcribe(AppHandle& app, const json& args, Resolver resolve);
void clip_export_mp3(AppHandle& app, const json& args, Resolver resolve);
}  // namespace clip_commands

}  // namespace vantrel
