#pragma once
// The one seam between the native side and the sound devices: device lists, default devices,
// a device's own configuration, and input and output streams with callbacks. The product runs
// over ALSA; tests install a backend of their own for what ALSA cannot show (other sample
// formats, odd rates, stream errors, no device at all).
//
// Contracts shared by every method:
// - a device is named by the text that opens it (ALSA's name hints: "default", "hw:CARD=x,DEV=0",
//   "plughw:...", or a name of the user's own configuration); a name is stable across runs;
// - failures answer the layer's own words as text; nothing here throws or writes to the log;
// - a stream's callbacks run on the stream's own thread, never on the caller's; dropping the
//   stream stops them, waits for the one running, and drops what they own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantrel::platform {

enum class AudioDirection { Capture, Playback };

// Interleaved sample types. The layer's short names: "I16", "U16", "F32", and for formats this
// program does not take, "I8", "U8", "I32", "U32", "F64", "I24".
enum class SampleFormat { I16, U16, F32, I8, U8, I32, U32, F64, I24 };
const char* sample_format_name(SampleFormat f);

struct AudioConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// What a device allows: each range closed; `formats` in the layer's order of preference.
struct DeviceRanges {
  std::uint32_t rate_min = 0, rate_max = 0;
  std::uint32_t channels_min = 0, channels_max = 0;
  std::vector<SampleFormat> formats;
};

// The default configuration of a device: what its parameters fix, else 48,000 Hz (or the
// nearest rate it allows), at most two channels, F32 or else I16 (else the first it allows).
std::optional<AudioConfig> default_config_of(const DeviceRanges& r);

// `data` gets interleaved samples of the stream's format and their count (not frames).
using SamplesFn = std::function<void(const void* samples, std::size_t count)>;
using StreamErrorFn = std::function<void(const std::string& error)>;
// `fill` writes `count` interleaved samples of the stream's format into `samples` (silence
// where it has nothing); it answers false once the stream should drain and stop.
using FillFn = std::function<bool(void* samples, std::size_t count)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Starts the callbacks.
  virtual Result<Unit, std::string> start() = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // The name of the system's default device of that direction; nothing when there is none.
  virtual std::optional<std::string> default_device(AudioDirection d) = 0;
  // Every device that can work in that direction, in the layer's order. A device whose name
  // cannot be read is listed as nothing.
  virtual Result<std::vector<std::optional<std::string>>, std::string> devices(AudioDirection d) = 0;
  virtual Result<DeviceRanges, std::string> ranges(const std::string& device, AudioDirection d) = 0;
  // Built, not started.
  virtual Result<std::unique_ptr<AudioStream>, std::string> open_input(const std::string& device,
                                                                       const AudioConfig& config, SamplesFn data,
                                                                       StreamErrorFn error) = 0;
  virtual Result<std::unique_ptr<AudioStream>, std::string> open_output(const std::string& device,
                                                                        const AudioConfig& config, FillFn fill,
                                                                        StreamErrorFn error) = 0;
};

// The process-wide seam: ALSA unless a test installed another.
AudioBackend& audio();
AudioBackend& alsa_audio();
// Installs `b` (nullptr restores ALSA). Tests only.
void set_audio(AudioBackend* b);

// The default configuration of a device through the seam.
Result<AudioConfig, std::string> device_default_config(const std::string& device, AudioDirection d);

}  // namespace vantrel::platform
