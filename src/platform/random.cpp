/*
 * Fills strings with random bytes from the kernel and spells bytes as hex text.
 */
#include "platform/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::platform {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno != ENOSYS) continue;  // EINTR: the call is simply repeated
      // A kernel without getrandom: the device gives the same bytes.
      int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      r = ::read(fd, out.data() + got, n - got);
      ::close(fd);
      if (r <= 0) continue;
    }
    // A call may give fewer bytes than asked, so `got` counts what has arrived and the next round
    // asks only for the rest.
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::string to_hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned so the shift cannot give a negative index; the byte 0xA7 becomes "a7".
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace vantrel::platform
