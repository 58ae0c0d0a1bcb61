/*
 * Builds the errors that media operations share, each a fixed code paired with its sentence from
 * media_text, and the one sentence composed at run time from a size and a limit.
 */
#include "media/media_error.h"

namespace vantrel {

MediaError asset_unavailable_error() { return media_error("media_asset_unavailable", media_text::kUnavailable); }
MediaError integrity_error() { return media_error("media_asset_integrity_failed", media_text::kIntegrity); }
MediaError storage_error() { return media_error("media_storage_unavailable", media_text::kStorage); }
MediaError media_host_not_ready_error() { return media_error("media_host_not_ready", media_text::kHostNotReady); }
MediaError native_task_failed_error() { return media_error("media_native_task_failed", media_text::kTaskFailed); }
MediaError source_read_failed_error() { return media_error("media_source_read_failed", media_text::kSourceReadFailed); }

// Divides first and then looks at the remainder, so a count near the top of the 64-bit range
// cannot wrap. 0 gives 0, 1048576 gives 1 and 1048577 gives 2.
std::uint64_t mib_rounded_up(std::uint64_t bytes) { return bytes / 1048576 + (bytes % 1048576 ? 1 : 0); }

// Takes the size in bytes but the limit already in MiB.
MediaError asset_too_large_error(const std::string& kind, std::uint64_t bytes, std::uint64_t limit_mb) {
  return media_error("media_asset_too_large", "That " + kind + " is " + std::to_string(mib_rounded_up(bytes)) +
                                                  " MB and the limit for " + kind + " is " + std::to_string(limit_mb) +
                                                  " MB. Above that the whole file has to sit in memory to be shown, "
                                                  "and the board stops responding.");
}

}  // namespace vantrel
