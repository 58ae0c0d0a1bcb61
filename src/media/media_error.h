#pragma once
// The one error of every media operation: a fixed code beginning "media_" and a sentence for the
// person. Toward the page it becomes exactly {code, sentence}.
#include <cstdint>
#include <string>

#include "common/result.h"
#include "host/app.h"

namespace vantrel {

struct MediaError {
  std::string code;
  std::string sentence;
};

template <class T>
using MediaResult = Result<T, MediaError>;

inline MediaError media_error(std::string code, std::string sentence) { return {std::move(code), std::move(sentence)}; }
inline json media_error_json(const MediaError& e) {
  json j = json::object();
  j["code"] = e.code;
  j["sentence"] = e.sentence;
  return j;
}

// The fixed sentences, each once.
namespace media_text {
inline constexpr const char* kRefInvalid =
    "That is not a stored media reference. A reference is the word sha256, a colon, then 64 lowercase hex characters.";
inline constexpr const char* kUnavailable = "That picture, clip or document is not in this machine's media store.";
inline constexpr const char* kRecordUnreadable =
    "The record describing that stored file could not be read, so the file is being treated as missing.";
inline constexpr const char* kRecordUnwritable =
    "The record describing that file could not be written, so nothing was stored.";
inline constexpr const char* kIntegrity =
    "The stored file no longer matches the fingerprint it was saved under, so it has been treated as damaged rather "
    "than shown.";
inline constexpr const char* kConflict =
    "Two different descriptions exist for the same stored file, so nothing was changed.";
inline constexpr const char* kStorage =
    "VanTrel could not write to its own media folder. Check that the disk is not full and that the app data folder is "
    "writable.";
inline constexpr const char* kNoRuntimeFolder =
    "VanTrel could not open its runtime folder, so media storage is off for this session. Boards still work; new "
    "pictures, clips and documents cannot be stored.";
inline constexpr const char* kRangePastEnd = "That part of the clip is past its end, so nothing was sent.";
inline constexpr const char* kSourceReadFailed =
    "That file could not be read all the way through, so nothing was stored.";
inline constexpr const char* kHostNotReady =
    "Media storage has not finished starting, so nothing was done. Try again in a moment.";
inline constexpr const char* kTaskFailed = "The media task could not be scheduled, so nothing was done.";
}  // namespace media_text

MediaError asset_unavailable_error();
MediaError integrity_error();
MediaError storage_error();
MediaError media_host_not_ready_error();
MediaError native_task_failed_error();
MediaError source_read_failed_error();
// "That {kind} is {MB} MB and the limit for {kind} is {limit} MB. ..."
MediaError asset_too_large_error(const std::string& kind, std::uint64_t bytes, std::uint64_t limit_mb);

// Bytes in whole MiB, rounded up.
std::uint64_t mib_rounded_up(std::uint64_t bytes);

}  // namespace vantrel
