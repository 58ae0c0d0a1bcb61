#pragma once
// The voice package's compiled-in facts: the archive's address, size and digest, the unpacked
// size and file count, the file counts of two folders, the files published on their own, and
// the notice file's text. In test builds VANTREL_TEST_VOICE_DATA names a JSON file whose
// "voicePackage" object gives a fixture package's facts in their place, in the shape of
// data/published-models.json ("address", "bytes", "sha256", "expandedBytes", "fileCount",
// "folderFileCounts", "filesPublishedAlone").
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_text.h"

namespace vantrel {

inline constexpr const char* kVoicePackageId = "kokoro.multi.v1_0";
inline constexpr const char* kVoiceArchiveName = "kokoro-multi-lang-v1_0.tar.bz2";
inline constexpr const char* kVoiceArchiveTop = "kokoro-multi-lang-v1_0";
inline constexpr const char* kVoicePackageUserAgent = "Vantrel/0.1.0 Kokoro-package-manager";
inline constexpr const char* kInstallReceiptName = "INSTALL-RECEIPT.json";
inline constexpr const char* kNoticeFileName = "THIRD-PARTY-NOTICES.txt";
// The manifest the install derives from the archive, kept beside the receipt.
inline constexpr const char* kManifestFileName = "FILE-MANIFEST.json";

struct PinnedFile {
  std::string relativePath;
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct VoicePackageData {
  std::string source_url;
  std::uint64_t archive_bytes = 0;
  std::string archive_sha256;
  std::uint64_t expanded_bytes = 0;
  std::uint64_t file_count = 0;
  std::vector<std::pair<std::string, std::uint64_t>> folder_counts;  // folder, files anywhere under it
  std::vector<PinnedFile> pinned;                                    // published on their own
  std::string notice_text;
};

// Read once per process.
const VoicePackageData& voice_package_data();
// Moves on whenever the data is replaced, so what was derived from it is derived again.
std::uint64_t voice_package_data_generation();
// Tests in one process install a package of their own (nothing restores the compiled one; the
// notice text is composed from it). Not thread-safe against running package work.
void set_voice_package_data_for_tests(std::optional<VoicePackageData> data);

// Facts in the shape of the published data's "voicePackage" object; nothing when a key is
// missing or of the wrong type.
std::optional<VoicePackageData> voice_package_data_from_json(const json& p);

// The notice file's text for an archive address and digest.
std::string compose_voice_package_notice(const std::string& source_url, const std::string& archive_sha256);

}  // namespace vantrel
