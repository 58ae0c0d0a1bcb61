/*
 * Cuts the bytes read from a descriptor into lines, keeping whatever follows one LF in the buffer
 * for the next call.
 */
#include "pipe_lines.h"

#include <unistd.h>

#include <cerrno>

#include "text.h"

namespace vantrel {

std::optional<std::string> PipeLineReader::next() {
  std::string line;
  bool clipped = false;
  for (;;) {
    if (at_ < buf_.size()) {
      const std::size_t lf = buf_.find('\n', at_);
      const std::size_t end = lf == std::string::npos ? buf_.size() : lf;
      // With 65530 bytes held and 100 more before the LF, 6 are taken and the other 94 are skipped
      // as at_ moves past them.
      const std::size_t take = clipped ? 0 : std::min(end - at_, kMaxLineBytes - line.size());
      line.append(buf_, at_, take);
      clipped = clipped || line.size() >= kMaxLineBytes;
      at_ = lf == std::string::npos ? buf_.size() : lf + 1;
      if (lf != std::string::npos) break;
    }
    // A last line without LF is still returned; the call after it reports the end.
    if (ended_) {
      if (line.empty() && !clipped) return std::nullopt;
      break;
    }
    // Reached only once the buffer is used up, so overwriting it loses nothing.
    buf_.resize(kBufferBytes);
    at_ = 0;
    ssize_t n;
    do n = ::read(fd_, buf_.data(), buf_.size());
    while (n < 0 && errno == EINTR);
    buf_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ended_ = n <= 0;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return text::lossy_utf8(line);
}

}  // namespace vantrel
