#pragma once
// Names of files directly in the store folder. Every store command checks its name here
// first, so the page can never reach outside the folder or into the app's own files.
#include <cstddef>
#include <string>

#include "common/result.h"

namespace vantrel {

// The longest store name, in bytes. The copies a replacement makes beside a file carry its name
// and a suffix, the longest being a rejected copy's (".vantrel-rejected-", 16 hex digits, "-"
// and a counter of up to 20 digits: 55 bytes); a name of up to 255 - 55 bytes leaves room for
// each of them within the system's file-name limit of 255 bytes, so every accepted name can be
// written by every store command.
inline constexpr std::size_t kStoreNameMaxBytes = 255 - 55;

// Ok, or the refusal sentence (the first rule that fails decides).
Result<Unit, std::string> check_store_name(const std::string& name);

// Files and folders of the runtime home that belong to the app itself (the lock, the shell
// log, the markers, the media store); no store command may read, write or delete them.
bool is_app_own_name(const std::string& name);

// Debug-style quoting for sentences: "name" and 'c', with backslash escapes for quotes,
// backslashes and control characters.
std::string quote_text(const std::string& text);
std::string quote_char(const std::string& utf8_char);

}  // namespace vantrel
