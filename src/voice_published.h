#pragma once
// What was published with the Kokoro voice package: the manifest of its 377 files with their
// sizes and digests, the archive's address, size and digest, and the addresses the notice file
// names. The preview clips of the 48 voices are made at build time (generated/voice_previews).
//
// MARKER: these values have not been filled in from the published package yet. The manifest
// below is a placeholder that breaks its own rules (no archive digest, no files), so every
// proof of the package answers "voice_package_manifest_invalid" and an install ends with that
// code before it touches the network. The preview clips are short tones, not spoken samples.
// Whoever fills this in replaces the manifest text and its digest, the archive digest, checks
// the four addresses against the release, replaces the clips, and sets
// kVoicePackagePublished to true in the same change.
#include <cstdint>
#include <string_view>

namespace vantrel {

inline constexpr bool kVoicePackagePublished = false;

inline constexpr std::uint64_t kPublishedArchiveBytes = 349418188;
inline constexpr std::string_view kPublishedArchiveSha256 = "";
inline constexpr std::string_view kPublishedSourceUrl =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/tts-models/kokoro-multi-lang-v1_0.tar.bz2";

inline constexpr std::string_view kPublishedManifest = R"json({
 "schemaVersion": 1,
 "packageId": "kokoro.multi.v1_0",
 "sourceUrl": "https://github.com/k2-fsa/sherpa-onnx/releases/download/tts-models/kokoro-multi-lang-v1_0.tar.bz2",
 "archiveBytes": 349418188,
 "archiveSha256": "",
 "expandedBytes": 400786089,
 "fileCount": 377,
 "files": []
})json";
// SHA-256 of kPublishedManifest.
inline constexpr std::string_view kPublishedManifestSha256 =
    "365d95b61f5cd996d03b27ba13c3c55bd818a7799820ca7a689d275eb5ae4278";

// The notice file's fourth line names the publisher; the others are addresses.
inline constexpr std::string_view kPublishedPublisher = "k2-fsa/sherpa-onnx";
inline constexpr std::string_view kPublishedUpstreamModel = "https://huggingface.co/hexgrad/Kokoro-82M";
inline constexpr std::string_view kPublishedEspeakSource = "https://github.com/espeak-ng/espeak-ng";
inline constexpr std::string_view kPublishedSpeechLibrarySource = "https://github.com/k2-fsa/sherpa-onnx";

}  // namespace vantrel
