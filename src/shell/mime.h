#pragma once
// The content type the app scheme answers for a page file, chosen by its extension.
#include <string_view>

namespace vantrel::shell {

// Lower-case extension match; "application/octet-stream" for anything not in the table.
std::string_view mime_type_for(std::string_view path);

}  // namespace vantrel::shell
