/*
 * Opens lock files and tries flock on them, telling a lock held elsewhere apart from a real
 * failure. The caller owns the descriptor it gets and must keep it open as long as the lock is
 * wanted, since closing the last descriptor of that open releases it.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::platform {

Result<FileHandle, FsError> open_lock_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kPrivateFileMode);
  if (fd < 0) return err(fs_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Taken before close, which may overwrite errno.
    FsError e = fs_error(errno);
    ::close(fd);
    return err(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(FsError{EINVAL, "not a regular file"});
  }
  return fd;
}

namespace {

LockResult try_lock(FileHandle fd, int how) {
  for (;;) {
    if (::flock(fd, how | LOCK_NB) == 0) return {LockAttempt::Taken, {}};
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return {LockAttempt::HeldElsewhere, {}};
    return {LockAttempt::Failed, fs_error(errno)};
  }
}

}  // namespace

LockResult try_lock_exclusive(FileHandle fd) { return try_lock(fd, LOCK_EX); }
LockResult try_lock_shared(FileHandle fd) { return try_lock(fd, LOCK_SH); }

}  // namespace vantrel::platform
