#pragma once
// The voice package proven against its compiled-in manifest: the manifest's own rules, the
// install receipt and the notice file, each file's size and SHA-256, the exact set of files,
// and a cheap fingerprint (sizes, times, the receipt and the notice) that lets one full proof
// per process stand until something changes. Callers hold the package lock while they verify.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "voice_package_store.h"

namespace vantrel {

struct ModelFileSpec {
  std::string relativePath;
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct ModelFileManifest {
  std::uint32_t schemaVersion = 0;
  std::string packageId, sourceUrl;
  std::uint64_t archiveBytes = 0;
  std::string archiveSha256;
  std::uint64_t expandedBytes = 0;
  std::uint64_t fileCount = 0;
  std::vector<ModelFileSpec> files;
};

// What synthesis is given of a verified folder.
struct VoicePackagePaths {
  std::string model, voices, tokens, lexicon, dataDir, dictDir;
};

// Parsed once (again after the test data changed); the failure is kept as well.
VoiceResult<const ModelFileManifest*> voice_package_manifest();

VoiceResult<VoicePackagePaths> verify_installed_voice_package(const std::string& folder, bool trusted);
// The installed folder inside the voices folder.
VoiceResult<VoicePackagePaths> verify_voice_package_at(const std::string& voices, bool trusted);

VoiceResult<Unit> read_install_receipt(const std::string& folder);
VoiceResult<Unit> check_voice_package_notice(const std::string& folder);
// The file itself, links not followed: "voice_package_file_missing" or "voice_package_unsafe_file".
VoiceResult<platform::FileStamp> check_voice_package_file(const std::string& path);
VoiceResult<std::string> voice_package_fingerprint(const std::string& folder, const std::vector<ModelFileSpec>& files);
VoiceResult<Unit> verify_voice_package_tree(const std::string& folder, const std::vector<ModelFileSpec>& files,
                                            bool hash);
// 64 lowercase hexadecimal digits; nothing when the file cannot be opened or read.
std::optional<std::string> hash_file_sha256(const std::string& path);
void clear_voice_package_verification();

// The receipt as the install writes it: two-space indent, no final line feed.
std::string install_receipt_text(std::uint64_t installed_at_ms);

}  // namespace vantrel
