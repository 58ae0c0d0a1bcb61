#pragma once
// Names of files directly in the store folder. Every store command checks its name here
// first, so the page can never reach outside the folder or into the app's own files.
#include <string>

#include "result.h"

namespace vantrel {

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
