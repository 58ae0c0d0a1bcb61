#pragma once
// Copies between the board and places the user picked in a system dialog: reading a board
// file chosen in the open dialog, and writing bytes to a place chosen in the save dialog.
#include <cstdint>
#include <string>

#include "common/json_text.h"
#include "common/result.h"
#include "host/answer.h"

namespace vantrel {

// A chosen board file is read only up to this size.
inline constexpr std::uint64_t kMaxChosenBoardBytes = 268435456;
// The longest Base64 text `save_bytes_copy` decodes.
inline constexpr std::size_t kMaxCopyBase64Chars = 715827900;
inline constexpr const char* kCopyTooLargeText = "That file is larger than this app will copy, so nothing was written.";

// The file's whole text, or a sentence.
Result<std::string, std::string> read_chosen_text(const std::string& path);

// Writes `bytes` to a path the save dialog answered: a working copy beside it, flushed, then
// renamed into place, so a failure never destroys the file being replaced. Answers the
// receipt {path, byteLength} or a sentence.
Result<json, std::string> write_chosen_copy(const std::string& path, const std::string& bytes);

// Decodes strict Base64 (bytes that came as they are go straight on) and writes them with
// write_chosen_copy.
Result<json, std::string> save_bytes_copy(Base64Arg base64, const std::string& path);

}  // namespace vantrel
