#pragma once
// The 48 Kokoro voices compiled into the program, checked once per process before any use,
// and the package catalogue the page reads: per voice, whether the shared package is
// installed and proven, being installed, damaged or busy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "voice/voice_package_store.h"

namespace vantrel {

// One audition clip (made at build time) and its SHA-256 as 64 lowercase hexadecimal digits.
struct VoicePreview {
  const unsigned char* bytes;
  std::size_t size;
  const char* sha256;
};
extern const VoicePreview kVoicePreviews[48];

struct KokoroVoice {
  std::string id, shortName, displayName, locale, gender;
  std::string_view preview;  // the MP3 clip
  std::string previewSha256;
  std::int32_t speakerId = 0;
};

// The 48 records in catalogue order.
const std::vector<KokoroVoice>& voice_catalog();
// Success, or "voice_manifest_invalid"; checked once per process.
VoiceResult<Unit> voice_catalog_status();
// Exact id; nothing for every id while the catalogue check fails.
const KokoroVoice* find_voice(std::string_view id);

// The catalogue check over any records (the compiled ones are checked with it).
bool voice_records_are_valid(const std::vector<KokoroVoice>& voices);

// The blocking part of `voice_package_catalog`: the answer, or a code.
VoiceResult<json> build_voice_package_catalog();

}  // namespace vantrel
