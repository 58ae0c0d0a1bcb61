/*
 * Cuts a descriptor's byte stream into lines. Each call continues at at_ in the shared buffer and
 * refills it once used up, so a line may span several reads.
 */
#include "platform/pipe_lines.h"

#include "common/text.h"
#include "platform/files.h"

namespace vantrel {

std::optional<std::string> PipeLineReader::next() {
  std::string line;
  bool clipped = false;
  for (;;) {
    if (at_ < buf_.size()) {
      const std::size_t lf = buf_.find('\n', at_);
      const std::size_t end = lf == std::string::npos ? buf_.size() : lf;
      const std::size_t take = clipped ? 0 : std::min(end - at_, max_line_bytes_ - line.size());
      line.append(buf_, at_, take);
      // Reaching the cap is not clipping; bytes left over are. With a cap of 4, "abcd" stays
      // whole, while "abcdef" gives "abcd" and is clipped.
      clipped = clipped || (line.size() >= max_line_bytes_ && take < end - at_);
      at_ = lf == std::string::npos ? buf_.size() : lf + 1;
      if (lf != std::string::npos) break;
    }
    if (ended_) {
      if (line.empty() && !clipped) return std::nullopt;
      break;
    }
    buf_.resize(kBufferBytes);
    at_ = 0;
    auto n = platform::read_descriptor(fd_, buf_.data(), buf_.size());
    buf_.resize(n.ok() ? n.value() : 0);
    ended_ = !n.ok() || n.value() == 0;
  }
  clipped_ = clipped;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Most lines are valid already: they are moved out, not copied.
  if (text::is_valid_utf8(line)) return line;
  return text::lossy_utf8(line);
}

}  // namespace vantrel
