#pragma once
// Where the app scheme takes the page files from: the files embedded in the executable, or
// (test builds only) a folder on disk, so desktop tests can load pages of their own.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

// The bytes of one served file. Embedded files point into the executable; files read from a
// folder own their bytes.
struct PageBody {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const std::vector<unsigned char>> owned;
};

// The page path a request names: the URI path percent-decoded, "/" read as "/index.html".
// Nothing for a path that could leave the page root or that no page file can have (".."
// or "." segments, empty segments, backslashes, NUL, a bad escape).
std::optional<std::string> page_path_of(std::string_view uri_path);

class PageSource {
 public:
  // Serves the page files embedded at build time.
  static PageSource embedded();
  // Serves the files under `folder` (test builds use this for pages of their own).
  static PageSource from_folder(std::string folder);

  // The body of the file at `page_path` (as page_path_of answers it); nothing when absent.
  std::optional<PageBody> find(const std::string& page_path) const;

 private:
  std::string folder_;  // empty: the embedded files
};

// A file read from a test folder larger than this is not served.
inline constexpr std::size_t kMaxFolderFileBytes = 256u << 20;

}  // namespace vantrel::shell
