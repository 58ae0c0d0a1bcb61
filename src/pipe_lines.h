#pragma once
// Lines of a child's output pipe: text up to LF, invalid UTF-8 replaced, the line ending
// trimmed. A line is kept up to a cap; the rest of an over-long line is read and dropped, so a
// child that never writes LF cannot grow the reader's memory.
#include <optional>
#include <string>

namespace vantrel {

class PipeLineReader {
 public:
  static constexpr std::size_t kBufferBytes = 8192;
  static constexpr std::size_t kMaxLineBytes = 65536;
  explicit PipeLineReader(int fd) : fd_(fd) {}
  // The next line, or nothing at the end of the stream (or a read failure).
  std::optional<std::string> next();

 private:
  int fd_;
  std::string buf_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

}  // namespace vantrel
