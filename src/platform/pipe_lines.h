#pragma once
// Lines of a child's output pipe: text up to LF, invalid UTF-8 replaced, the line ending
// trimmed. A line is kept up to a cap; the rest of an over-long line is read and dropped up to
// its LF, so a child that never writes LF cannot grow the reader's memory.
#include <optional>
#include <string>

namespace vantrel {

class PipeLineReader {
 public:
  static constexpr std::size_t kBufferBytes = 65536;
  // Lines of a pipe whose lines are not messages; an agent program's own lines may be longer.
  static constexpr std::size_t kDefaultMaxLineBytes = 1 << 20;
  explicit PipeLineReader(int fd, std::size_t max_line_bytes = kDefaultMaxLineBytes)
      : fd_(fd), max_line_bytes_(max_line_bytes) {}
  // The next line, or nothing at the end of the stream (or a read failure).
  std::optional<std::string> next();
  // Whether the line `next` gave last was cut at the cap.
  bool clipped() const { return clipped_; }

 private:
  int fd_;
  std::size_t max_line_bytes_;
  std::string buf_;
  std::size_t at_ = 0;
  bool ended_ = false;
  bool clipped_ = false;
};

}  // namespace vantrel
