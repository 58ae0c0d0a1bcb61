#pragma once
// The second half of a voice package install: the downloaded archive unpacked in this process
// with libarchive, entry by entry, each entry's type, name and declared size judged before a
// byte of it is written and every file hashed as it lands; the manifest derived from what was
// unpacked and checked against the published facts; the notice, the manifest and the receipt
// written beside the files; and the swap into place that keeps the previous package aside until
// the new one stands.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "voice/voice_package_store.h"
#include "voice/voice_package_verify.h"

namespace vantrel {

class VoicePackageJob;

VoiceResult<Unit> unpack_and_promote_voice_package(VoicePackageJob& job, const std::string& work,
                                                   const std::string& archive);

// What an archive may hold: every entry under one top folder, at most `max_files` files of at
// most `max_bytes` in all, and at most `max_entries` entries of any kind.
struct UnpackLimits {
  std::string top;
  std::uint64_t max_files = 0;
  std::uint64_t max_bytes = 0;
  std::uint64_t max_entries = 2048;
};

// Unpacks a bzip2-compressed tar archive into `into`. Stops at the first entry that is not a
// file or a folder (a link, a device, a pipe), that names a place outside the top folder or by
// anything but plain names, that is one file too many, or whose declared size would carry the
// total past `max_bytes`, before writing any of it: "voice_package_archive_unsafe". An archive
// that cannot be read is "voice_package_archive_invalid"; a file that cannot be written
// "voice_package_storage_failed"; `cancelled` is asked before each entry
// ("voice_package_cancelled"). `why`, when given, says which entry broke which rule. Answers
// the files written, their paths relative to the top folder.
VoiceResult<std::vector<ModelFileSpec>> unpack_voice_archive(const std::string& archive, const std::string& into,
                                                             const UnpackLimits& limits,
                                                             const std::function<bool()>& cancelled,
                                                             std::string* why = nullptr);

// The relative path under the top folder of an entry name that is the top folder or lies
// under it by plain names (repeated separators and "." fall away); nothing otherwise. The top
// folder itself answers an empty path.
std::optional<std::string> voice_archive_entry_path(std::string_view name, std::string_view top);

}  // namespace vantrel
