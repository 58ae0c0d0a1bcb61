#include "storage/save_copy.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/base64.h"
#include "common/text.h"
#include "host/runtime_home.h"
#include "platform/atomic.h"
#include "platform/files.h"
#include "storage/dialogs.h"

namespace vantrel {

using platform::files;
using platform::FileType;

Result<std::string, std::string> read_chosen_text(const std::string& path) {
  auto chosen = check_chosen_path(path);
  if (!chosen.ok()) return err(chosen.error());
  // The user picked this path, perhaps a link to the board: follow it once, then read the
  // file it names without following anything further.
  char resolved[PATH_MAX];
  if (::realpath(chosen->c_str(), resolved) == nullptr)
    return err("That board file could not be opened: " + platform::fs_error(errno).text);
  auto info = files().stat(resolved);
  if (!info.ok()) return err("That board file could not be opened: " + info.error().text);
  // A FIFO or device reports no size and never ends: only a regular file is read.
  if (info->type != FileType::Regular)
    return err(std::string("That board file could not be opened: it is not a regular file"));
  if (info->size > kMaxChosenBoardBytes)
    return err("That file is " + std::to_string(info->size) +
               " bytes, which is nothing like the size of a board, so it was not read.");
  auto bytes = files().read_file(resolved, kMaxChosenBoardBytes);
  if (!bytes.ok()) {
    if (bytes.error().code == EFBIG)
      return err("That file is more than " + std::to_string(kMaxChosenBoardBytes) +
                 " bytes, which is nothing like the size of a board, so it was not read.");
    return err("That board file could not be read: " + bytes.error().text);
  }
  if (!text::is_valid_utf8(bytes.value())) return err(std::string("That file is not text, so it is not a board."));
  return std::move(bytes).value();
}

Result<json, std::string> write_chosen_copy(const std::string& path, const std::string& bytes) {
  std::string target(text::trim(path));
  if (target.empty()) return err(std::string("No location was chosen, so nothing was written."));
  auto chosen = check_chosen_save_path(target);
  if (!chosen.ok()) return err(chosen.error());
  // The copy takes the chosen name by a rename, which would put a plain file in place of a
  // pipe, a device or a folder the user happened to pick; only a file (or a link) is replaced.
  auto there = files().stat(target);
  if (!there.ok() && there.error().code != ENOENT) return err("The copy could not be written: " + there.error().text);
  if (there.ok() && (there->type == FileType::Directory || there->type == FileType::Other))
    return err(std::string("The copy could not be written: it is not a regular file"));
  auto written = write_file_replacing(target, bytes, sharing_for_copy(target));
  if (!written.ok()) return err("The copy could not be written: " + written.error().text);
  json receipt = json::object();
  receipt["path"] = text::lossy_utf8(target);
  receipt["byteLength"] = bytes.size();
  return receipt;
}

Result<json, std::string> save_bytes_copy(Base64Arg base64, const std::string& path) {
  if (base64.is_text ? base64.data.size() > kMaxCopyBase64Chars : base64.data.size() > kMaxCopyBase64Chars / 4 * 3)
    return err(std::string(kCopyTooLargeText));
  if (base64.is_text) text::trim_in_place(base64.data);
  if (base64.is_text && !decode_base64_in_place(base64.data))
    return err(std::string("That file's bytes did not survive the trip out of the board, so nothing was written."));
  return write_chosen_copy(path, base64.data);
}

}  // namespace vantrel
