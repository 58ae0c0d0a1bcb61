// Page files for the app scheme. Request paths are checked segment by segment before any
// lookup, so no request can name a file outside the page root.
#include "shell/page_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/page_files.h"

namespace vantrel::shell {
namespace {

// Turns a request's path into bytes in two steps: page_path_of decodes and vets the path, then
// PageSource::find looks it up in a folder or, by binary search, in the embedded list. find does
// no vetting of its own, so page_path_of must come first. A body read from disk shares ownership
// of its bytes; an embedded one has a null owner.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Two characters must follow the percent sign: in "/a%2" it stands at index 2 of 4, and 2 + 2
    // >= 4 fails the decode.
    if (i + 2 >= in.size()) return false;
    const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// The embedded files sorted by path, built once.
const std::vector<PageFile>& sorted_embedded() {
  static const std::vector<PageFile> files = [] {
    std::vector<PageFile> all = page_files();
    // find's lower_bound needs exactly this order.
    std::sort(all.begin(), all.end(), [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
    return all;
  }();
  return files;
}

std::optional<PageBody> read_folder_file(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO before fstat can refuse it; O_NOFOLLOW
  // refuses a symbolic link as the last component only.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxFolderFileBytes) {
    ::close(fd);
    return std::nullopt;
  }
  auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Trims the buffer when the file turned out shorter than fstat said.
  bytes->resize(got);
  return PageBody{bytes->data(), bytes->size(), bytes};
}

}  // namespace

std::optional<std::string> page_path_of(std::string_view uri_path) {
  std::string path;
  // Decoding comes before the segment checks, so "%2e%2e" is seen as ".." and "%2F" splits
  // segments.
  if (!percent_decode(uri_path, path) || path.empty() || path[0] != '/') return std::nullopt;
  if (path == "/") return std::string("/index.html");
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  // Every segment must be a plain name.
  std::size_t start = 1;
  // With <=, a trailing slash is caught: "/a/" reaches start 3 at size 3 and yields an empty
  // segment.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view seg(path.data() + start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

PageSource PageSource::embedded() { return PageSource{}; }

PageSource PageSource::from_folder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  PageSource s;
  s.folder_ = std::move(folder);
  return s;
}

std::optional<PageBody> PageSource::find(const std::string& page_path) const {
  if (!folder_.empty()) return read_folder_file(folder_ + page_path);
  const auto& files = sorted_embedded();
  const auto it = std::lower_bound(files.begin(), files.end(), page_path,
                                   [](const PageFile& f, const std::string& p) { return f.path < p; });
  // lower_bound gives the first path not less than the wanted one, so a miss can land on a
  // neighbour.
  if (it == files.end() || it->path != page_path) return std::nullopt;
  return PageBody{it->data, it->size, nullptr};
}

}  // namespace vantrel::shell
