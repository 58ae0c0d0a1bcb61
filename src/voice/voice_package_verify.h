#pragma once
// The voice package proven against its manifest: the manifest the install derived from the
// archive (whose digest pins every byte it holds) and kept in the folder, its digest recorded
// in the install receipt, its rows checked against the compiled-in facts (file count, folder
// counts, unpacked size, the files published on their own); then the receipt and the notice
// file, each file's size and SHA-256, the exact set of files, and a cheap fingerprint (sizes,
// times, the receipt, the notice and the manifest) that lets one full proof per process stand
// until something changes. Callers hold the package lock while they verify.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "voice/voice_package_store.h"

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

// What synthesis is given of a verified folder, and (trusted proofs only) the fingerprint it
// was proven under, which keys the loaded synthesiser.
struct VoicePackagePaths {
  std::string model, voices, tokens, lexicon, dataDir, dictDir;
  std::string fingerprint;
};

// A manifest text checked against the facts in force: the shape and rules of a manifest, then
// the published file count, folder counts, unpacked size and the files published on their own.
VoiceResult<ModelFileManifest> parse_voice_package_manifest(std::string_view text);
// The manifest text for rows unpacked from the archive: one-space indent, rows sorted by path
// ignoring letter case, the archive facts in force.
std::string voice_package_manifest_text(std::vector<ModelFileSpec> files);
// The manifest kept in `folder`, which must hash to `sha256` (the receipt's record of it).
// Parsed once per text.
VoiceResult<std::shared_ptr<const ModelFileManifest>> voice_package_manifest(const std::string& folder,
                                                                             const std::string& sha256);

VoiceResult<VoicePackagePaths> verify_installed_voice_package(const std::string& folder, bool trusted);
// The installed folder inside the voices folder.
VoiceResult<VoicePackagePaths> verify_voice_package_at(const std::string& voices, bool trusted);

// The receipt's checks; answers the manifest digest it records.
VoiceResult<std::string> read_install_receipt(const std::string& folder);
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
std::string install_receipt_text(std::uint64_t installed_at_ms, const std::string& manifest_sha256);

}  // namespace vantrel
