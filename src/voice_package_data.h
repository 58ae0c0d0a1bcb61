#pragma once
// The voice package's compiled-in facts: the manifest text and its digest, the archive's
// address, size and digest, and the notice file's text. In test builds VANTREL_TEST_VOICE_DATA
// names a JSON file whose "voicePackage" object gives a fixture package in their place
// ("manifest", optionally "manifestSha256", "sourceUrl", "archiveBytes", "archiveSha256").
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

inline constexpr const char* kVoicePackageId = "kokoro.multi.v1_0";
inline constexpr const char* kVoiceArchiveName = "kokoro-multi-lang-v1_0.tar.bz2";
inline constexpr const char* kVoiceArchiveTop = "kokoro-multi-lang-v1_0";
inline constexpr const char* kVoicePackageUserAgent = "Vantrel/0.1.0 Kokoro-package-manager";
inline constexpr const char* kInstallReceiptName = "INSTALL-RECEIPT.json";
inline constexpr const char* kNoticeFileName = "THIRD-PARTY-NOTICES.txt";

struct VoicePackageData {
  std::string manifest_text;
  std::string manifest_sha256;  // what the manifest text must hash to
  std::string source_url;
  std::uint64_t archive_bytes = 0;
  std::string archive_sha256;
  std::string notice_text;
};

// Read once per process.
const VoicePackageData& voice_package_data();
// Moves on whenever the data is replaced, so what was derived from it is derived again.
std::uint64_t voice_package_data_generation();
// Tests in one process install a package of their own (nothing restores the compiled one; the
// notice text is composed from it). Not thread-safe against running package work.
void set_voice_package_data_for_tests(std::optional<VoicePackageData> data);

// The notice file's text for an archive address and digest.
std::string compose_voice_package_notice(const std::string& source_url, const std::string& archive_sha256);

}  // namespace vantrel
