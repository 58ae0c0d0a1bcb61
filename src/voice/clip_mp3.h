#pragma once
// Voice notes as MP3 files in the Downloads folder: the name cleaned from the card's title,
// linear resampling to the nearest MPEG rate, constant-bit-rate encoding, and a file created
// only where no file stands, written whole or not at all.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "voice/clip_wav.h"

namespace vantrel {

struct MediaHost;

inline constexpr std::array<std::uint32_t, 9> kMpegRates = {8000,  11025, 12000, 16000, 22050,
                                                            24000, 32000, 44100, 48000};

struct ClipExport {
  std::string path;
  std::uint64_t byte_length = 0;
  bool transcoded = false;
};

// The XDG download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs), else "~/Downloads"; nothing
// when neither resolves to an absolute folder.
std::optional<std::string> downloads_folder();

std::string clean_export_name(const std::optional<std::string>& name);
std::uint32_t nearest_mpeg_rate(std::uint32_t rate);
// The constant bit rate for an MPEG rate: 64 kbit/s where MPEG-2.5 tops out, 128 elsewhere.
int mp3_bit_rate(std::uint32_t mpeg_rate);
std::vector<float> resample_linear(const std::vector<float>& samples, std::uint16_t channels, std::uint32_t from,
                                   std::uint32_t to);
bool looks_like_mp3(std::string_view bytes);
Result<std::string, std::string> encode_clip_mp3(const ClipWav& wav);

// Creates "{stem}.mp3", else "{stem} (2).mp3" … "{stem} (999).mp3", else "{stem} ({pid}).mp3",
// each only where nothing stands yet; the bytes are synced before the answer, and a failed
// write leaves no file behind. The file is named only once its bytes are whole, so an app that
// dies meanwhile leaves nothing either (on volumes that have unnamed files).
Result<std::string, std::string> write_new_export(const std::string& folder, const std::string& stem,
                                                  std::string_view bytes);

Result<ClipExport, std::string> export_clip_mp3(const MediaHost* host, std::string_view asset_ref,
                                                const std::optional<std::string>& name, const std::string& downloads);

}  // namespace vantrel
