// POSIX implementation of the file seam.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantrel::platform {

FsError fs_error(int code) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return FsError{code, text ? text : "unknown error"};
}

namespace {

FsError last_error() { return fs_error(errno); }

FileType type_of(mode_t m) {
  if (S_ISREG(m)) return FileType::Regular;
  if (S_ISDIR(m)) return FileType::Directory;
  if (S_ISLNK(m)) return FileType::Link;
  return FileType::Other;
}

// Whole milliseconds, with the rest cut off: 5 s and 1999999 ns give 5001. Times before 1970 read
// as 0.
std::int64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Opens a path that must be a regular file: never through a final link, never blocking on a
// FIFO or device (the type check then refuses it). `size` receives the file's size.
Result<int, FsError> open_regular(const std::string& path, int flags, std::uint64_t* size = nullptr) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kPrivateFileMode);
  if (fd < 0) return err(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    FsError e = last_error();
    ::close(fd);
    return err(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(FsError{EINVAL, "not a regular file"});
  }
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

FileInfo info_of(const struct stat& st) {
  return FileInfo{type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size), mtime_ms_of(st)};
}

class PosixFiles final : public Files {
 public:
  Result<FileInfo, FsError> stat(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return err(last_error());
    return info_of(st);
  }

  Result<std::string, FsError> read_file(const std::string& path, std::uint64_t max_bytes) override {
    std::uint64_t size = 0;
    auto opened = open_regular(path, O_RDONLY, &size);
    if (!opened.ok()) return err(opened.error());
    const int fd = opened.value();
    std::string out;
    // The size is only a hint for the allocation. A file can grow while it is read, or report 0 as
    // those under /proc do, so the limit is enforced below on the bytes that really arrive.
    if (size <= max_bytes) out.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    for (;;) {
      auto n = read_descriptor(fd, buf, sizeof buf);
      if (!n.ok()) {
        ::close(fd);
        return err(n.error());
      }
      if (n.value() == 0) break;
      // Exactly max_bytes is accepted: with a limit of 100, a file of 100 bytes is read and one of
      // 101 fails with EFBIG. The text read so far is dropped, never answered cut short.
      if (out.size() + n.value() > max_bytes) {
        ::close(fd);
        return err(fs_error(EFBIG));
      }
      out.append(buf, n.value());
    }
    ::close(fd);
    return out;
  }

  Result<FileHandle, FsError> create_new(const std::string& path) override {
    // O_EXCL makes the check and the creation one step: any existing entry, even a dangling link,
    // gives EEXIST.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd < 0) return err(last_error());
    return fd;
  }

  // Keeps the old content; writing starts at offset 0 and replaces only the bytes it covers.
  Result<FileHandle, FsError> open_existing(const std::string& path) override { return open_regular(path, O_WRONLY); }

  Result<FileHandle, FsError> create_or_truncate(const std::string& path) override {
    // Not O_TRUNC: the type is checked first, so nothing but a regular file is ever cut.
    auto opened = open_regular(path, O_WRONLY | O_CREAT);
    if (!opened.ok()) return opened;
    const int fd = opened.value();
    if (::ftruncate(fd, 0) != 0) {
      FsError e = last_error();
      ::close(fd);
      return err(e);
    }
    return fd;
  }

  Result<Unit, FsError> write_all(FileHandle h, const void* data, std::size_t size) override {
    return write_descriptor(h, data, size);
  }

  Result<Unit, FsError> sync(FileHandle h) override {
    if (::fsync(h) != 0) return err(last_error());
    return Unit{};
  }

  void close(FileHandle h) override { close_descriptor(h); }

  Result<Unit, FsError> rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return err(last_error());
    return Unit{};
  }

  Result<Unit, FsError> rename_noreplace(const std::string& from, const std::string& to) override {
    // The kernel checks and renames in one step, so a target that appears at the last moment gives
    // EEXIST and is not replaced. A file system without this flag answers EINVAL.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return err(last_error());
    return Unit{};
  }

  Result<Unit, FsError> remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return err(last_error());
    return Unit{};
  }

  Result<Unit, FsError> remove_dir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return err(last_error());
    return Unit{};
  }

  Result<Unit, FsError> make_dir(const std::string& path) override {
    if (::mkdir(path.c_str(), kPrivateFolderMode) != 0) return err(last_error());
    return Unit{};
  }

  // Flushes the folder's own entries. After a file is created, renamed or removed, syncing the
  // file alone does not ensure that its name survives a power cut.
  Result<Unit, FsError> sync_dir(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err(last_error());
    int rc = ::fsync(fd);
    FsError e = rc != 0 ? last_error() : FsError{};
    ::close(fd);
    if (rc != 0) return err(e);
    return Unit{};
  }

  Result<std::vector<DirEntry>, FsError> list_dir(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return err(last_error());
    // On success the stream owns the descriptor and closedir closes it; only on failure is it
    // still ours to close.
    DIR* d = ::fdopendir(fd);
    if (!d) {
      FsError e = last_error();
      ::close(fd);
      return err(e);
    }
    std::vector<DirEntry> out;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      FileType t = FileType::Other;
      struct stat st {};
      // An entry that can't be examined, for instance one removed since readdir named it, stays in
      // the list as Other. Links are reported as links, not as what they lead to.
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) t = type_of(st.st_mode);
      out.push_back({std::move(name), t});
    }
    ::closedir(d);
    return out;
  }

  // Unlike open_regular this checks no type, so a folder or a FIFO opens as well; a caller that
  // needs a regular file asks stat_handle. O_NONBLOCK keeps the open of a FIFO without a writer
  // from hanging.
  Result<FileHandle, FsError> open_read(const std::string& path, FinalLink link) override {
    const int follow = link == FinalLink::Followed ? 0 : O_NOFOLLOW;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | follow);
    if (fd < 0) return err(last_error());
    return fd;
  }

  Result<std::size_t, FsError> read(FileHandle h, void* buf, std::size_t size) override {
    return read_descriptor(h, buf, size);
  }

  Result<std::size_t, FsError> read_at(FileHandle h, std::uint64_t offset, void* buf, std::size_t size) override {
    for (;;) {
      // pread leaves the handle's own position alone, so it can be mixed with read and used from
      // several threads on one handle. It may give fewer bytes than asked; 0 means the end.
      const ssize_t n = ::pread(h, buf, size, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return err(last_error());
    }
  }

  Result<FileInfo, FsError> stat_handle(FileHandle h) override {
    struct stat st {};
    if (::fstat(h, &st) != 0) return err(last_error());
    return info_of(st);
  }

  // Differs from stat on links: a dangling one fails here with ENOENT, while stat describes the
  // link itself.
  Result<FileInfo, FsError> stat_followed(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(last_error());
    return info_of(st);
  }
};

PosixFiles g_posix;

// Null means the POSIX implementation; see files().
std::atomic<Files*> g_current{nullptr};

}  // namespace

Result<FileHandle, FsError> Files::open_append(const std::string& path) {
  // With O_APPEND each write goes to the end as it is at that moment, even when others append to
  // the same file.
  return open_regular(path, O_WRONLY | O_APPEND | O_CREAT);
}

Result<Unit, FsError> Files::set_user_file_mode(FileHandle h) {
  // fchmod ignores the umask, so user_file_mode() has already taken the user's mask off.
  if (::fchmod(h, user_file_mode()) != 0) return err(last_error());
  return Unit{};
}

Result<FileHandle, FsError> Files::create_unnamed(const std::string& folder) {
  // The file has no name and vanishes when its last descriptor closes, unless name_unnamed links
  // it first. O_EXCL must not be added here: with O_TMPFILE it forbids that later link.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return err(last_error());
  return fd;
}

Result<Unit, FsError> Files::name_unnamed(FileHandle h, const std::string& path) {
  // Through /proc rather than AT_EMPTY_PATH, which wants a capability the app does not have.
  const std::string self = "/proc/self/fd/" + std::to_string(h);
  // AT_SYMLINK_FOLLOW is what makes this link the open file and not the /proc entry. An existing
  // `path` gives EEXIST and is never replaced, and the new name must lie on the same file system
  // as the file.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return err(last_error());
  return Unit{};
}

Files& posix_files() { return g_posix; }
// This and the forwarding methods below are what an implementation gets for the calls it doesn't
// override: they act on the real file system. They don't recurse, because g_posix overrides each
// of them.
Result<FileHandle, FsError> Files::create_or_truncate(const std::string& path) {
  return g_posix.create_or_truncate(path);
}
Result<FileHandle, FsError> Files::open_read(const std::string& path, FinalLink link) {
  return g_posix.open_read(path, link);
}
Result<std::size_t, FsError> Files::read(FileHandle h, void* buf, std::size_t size) {
  return g_posix.read(h, buf, size);
}
Result<std::size_t, FsError> Files::read_at(FileHandle h, std::uint64_t offset, void* buf, std::size_t size) {
  return g_posix.read_at(h, offset, buf, size);
}
Result<FileInfo, FsError> Files::stat_handle(FileHandle h) { return g_posix.stat_handle(h); }
Result<FileInfo, FsError> Files::stat_followed(const std::string& path) { return g_posix.stat_followed(path); }

Result<FileStamp, FsError> Files::stamp(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return err(last_error());
  // Signed 64-bit nanoseconds since 1970 reach into the year 2262.
  const auto ns = [](const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  FileStamp out;
  out.type = type_of(sx.stx_mode);
  out.size = sx.stx_size;
  out.mtime_ns = ns(sx.stx_mtime);
  // A rewrite in place keeps the birth time but not the change time; where the file system
  // keeps no birth time the change time stands in, which changes with every rewrite too.
  out.birth_ns = (sx.stx_mask & STATX_BTIME) ? ns(sx.stx_btime) : ns(sx.stx_ctime);
  return out;
}

Result<std::uint64_t, FsError> Files::free_space(const std::string& path) {
  struct statvfs st {};
  int rc;
  do rc = ::statvfs(path.c_str(), &st);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return err(last_error());
  // f_bavail leaves out the blocks reserved for the superuser, so the answer is what an ordinary
  // user can fill. 1000 blocks of 4096 bytes give 4096000.
  const std::uint64_t blocks = st.f_bavail, unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  // A product too large for 64 bits is answered as the maximum instead of wrapping to a small
  // number.
  if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
  return blocks * unit;
}
namespace {

// Empties the folder open at `dir` (the descriptor is consumed).
int empty_folder_at(int dir) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    const int e = errno;
    ::close(dir);
    return e;
  }
  int failure = 0;
  // Names are gathered before anything is deleted, since removing entries during readdir may
  // change what it still reports.
  std::vector<std::string> names;
  // readdir answers null both at the end and on an error; only errno, cleared here, tells them
  // apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (errno != 0) failure = errno;
  for (const std::string& n : names) {
    if (failure) break;
    // Unlinking is tried without asking for the type, so a link is removed itself and never
    // entered. An entry already gone counts as done.
    if (::unlinkat(::dirfd(d), n.c_str(), 0) == 0 || errno == ENOENT) continue;
    // Linux refuses to unlink a folder with EISDIR, POSIX names EPERM. EPERM can also be a true
    // refusal for a file; the O_DIRECTORY open below then fails with ENOTDIR, and that is
    // reported.
    if (errno != EISDIR && errno != EPERM) {
      failure = errno;
      break;
    }
    const int sub = ::openat(::dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      failure = errno;
      break;
    }
    if (const int e = empty_folder_at(sub)) {
      failure = e;
      break;
    }
    if (::unlinkat(::dirfd(d), n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) failure = errno;
  }
  ::closedir(d);
  return failure;
}

}  // namespace

Result<Unit, FsError> Files::delete_tree(const std::string& path) {
  const std::string parent = parent_of(path), name = file_name_of(path);
  // Refuses a path with nothing to hold on to: "/" and a bare "x" have no parent here, and "/a/b/"
  // has an empty name after its last slash.
  if (parent.empty() || name.empty()) return err(fs_error(EINVAL));
  const int up = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (up < 0) return err(last_error());
  int failure = 0;
  // The same steps as in empty_folder_at, except that a missing entry is an error here: deleting a
  // tree that isn't there answers ENOENT.
  if (::unlinkat(up, name.c_str(), 0) != 0) {
    if (errno == EISDIR || errno == EPERM) {
      const int dir = ::openat(up, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir < 0)
        failure = errno;
      else if (const int e = empty_folder_at(dir))
        failure = e;
      else if (::unlinkat(up, name.c_str(), AT_REMOVEDIR) != 0)
        failure = errno;
    } else {
      failure = errno;
    }
  }
  ::close(up);
  if (failure) return err(fs_error(failure));
  return Unit{};
}

Files& files() {
  Files* f = g_current.load(std::memory_order_acquire);
  return f ? *f : g_posix;
}
void set_files(Files* f) { g_current.store(f, std::memory_order_release); }

// Answers as soon as anything arrives, so fewer bytes than asked is normal and 0 means the end.
// Only a read interrupted by a signal is repeated.
Result<std::size_t, FsError> read_descriptor(int fd, void* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return err(last_error());
  }
}

Result<Unit, FsError> write_descriptor(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_error());
    }
    // write may take only part: of 10 bytes it may accept 4, and the next round offers the
    // remaining 6. When a later round fails, the earlier bytes are already in the file.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return Unit{};
}

void close_descriptor(int fd) {
  // Never retried on EINTR: Linux has released the descriptor whatever close answers, and a
  // second close could take one another thread was just given.
  if (fd >= 0) ::close(fd);
}

Result<Unit, FsError> write_private_file(const std::string& path, std::string_view bytes) {
  // The mode is set again before the first byte is written; a file that already existed with a
  // wider mode would otherwise hold the new content under it for a while.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(last_error());
  // The mode given to open only applies to a new file.
  Result<Unit, FsError> done = ::fchmod(fd, 0600) == 0 ? write_descriptor(fd, bytes.data(), bytes.size())
                                                       : Result<Unit, FsError>(err(last_error()));
  close_descriptor(fd);
  return done;
}

Result<ReadHandle, FsError> open_for_reading(const std::string& path, FinalLink link) {
  Files& seam = files();
  auto opened = seam.open_read(path, link);
  if (!opened.ok()) return err(opened.error());
  ReadHandle h;
  // The handle keeps the implementation that opened it, so a set_files call in between can't send
  // its reads or its close to another one. That implementation must outlive the handle.
  h.files_ = &seam;
  h.handle_ = opened.value();
  return h;
}

// The source is left at -1, so its destructor closes nothing and the descriptor has one owner.
ReadHandle::ReadHandle(ReadHandle&& o) noexcept : files_(o.files_), handle_(o.handle_) { o.handle_ = -1; }

ReadHandle& ReadHandle::operator=(ReadHandle&& o) noexcept {
  // Without this check, assigning a handle to itself would close it.
  if (this != &o) {
    close();
    files_ = o.files_;
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

ReadHandle::~ReadHandle() { close(); }

// Sets -1 afterwards, so a second call, or the destructor after an explicit close, does nothing.
void ReadHandle::close() {
  if (handle_ >= 0) files_->close(handle_);
  handle_ = -1;
}

Result<FileInfo, FsError> ReadHandle::info() const { return files_->stat_handle(handle_); }

Result<std::size_t, FsError> ReadHandle::read(void* buf, std::size_t size) { return files_->read(handle_, buf, size); }

// Repeats short reads until the buffer is full, so an answer below `size` means the end of the
// file was reached. On an error the count is lost, though the position may have moved on.
Result<std::size_t, FsError> ReadHandle::fill(void* buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    auto n = files_->read(handle_, static_cast<char*>(buf) + got, size - got);
    if (!n.ok()) return err(n.error());
    if (n.value() == 0) break;
    got += n.value();
  }
  return got;
}

Result<std::size_t, FsError> ReadHandle::fill_at(std::uint64_t offset, void* buf, std::size_t size) const {
  std::size_t got = 0;
  while (got < size) {
    // Both the file offset and the buffer move on by `got`: after 300 bytes from offset 1000, the
    // next read asks for offset 1300.
    auto n = files_->read_at(handle_, offset + got, static_cast<char*>(buf) + got, size - got);
    if (!n.ok()) return err(n.error());
    if (n.value() == 0) break;
    got += n.value();
  }
  return got;
}

// "/a/b" gives "/a", "/a" gives "/", and both "/" and a bare "a" give "". The empty answer is what
// ends the climb in make_dirs and make_dirs_flushed.
std::string parent_of(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return "";
  if (pos == 0) return path.size() > 1 ? "/" : "";
  return path.substr(0, pos);
}

std::string file_name_of(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

namespace {

// The umask as the kernel reports it; reading it through umask(2) would change it for a moment
// under every other thread.
mode_t umask_at_start() {
  // Used when /proc can't be read or its status has no Umask line.
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (unsigned m = 0; std::sscanf(line, "Umask: %o", &m) == 1) mask = static_cast<mode_t>(m & 0777);
    std::fclose(f);
  }
  return mask;
}

// -1 until the first user_umask() call; after that it never changes.
std::atomic<int> g_user_umask{-1};

}  // namespace

mode_t user_umask() {
  int mask = g_user_umask.load();
  if (mask < 0) {
    // Nothing changed it yet: what the process runs under is the user's.
    int expected = -1;
    // Only the first thread's value is stored. The reload below makes threads that raced here
    // answer the same mask.
    g_user_umask.compare_exchange_strong(expected, static_cast<int>(umask_at_start()));
    mask = g_user_umask.load();
  }
  return static_cast<mode_t>(mask);
}

// The user's mask is recorded before it is replaced. In the other order user_umask() would find
// 077, and files meant to have the user's usual mode would come out as 0600.
void keep_new_files_private() {
  (void)user_umask();
  ::umask(077);
}

// user_umask() is worked out first, then umask sets it and hands back the previous mask for the
// destructor. The mask belongs to the whole process, so files other threads create during this
// object's life get it too.
UserUmask::UserUmask() : kept_(::umask(user_umask())) {}
UserUmask::~UserUmask() { ::umask(kept_); }

// A mask of 022 gives 0644, one of 077 gives 0600.
mode_t user_file_mode() { return static_cast<mode_t>(0666 & ~user_umask()); }

bool tighten(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  mode_t want;
  if (S_ISDIR(st.st_mode))
    want = kPrivateFolderMode;
  else if (S_ISREG(st.st_mode))
    want = kPrivateFileMode;
  else
    return false;  // links, pipes and the like are left as they are
  const mode_t now = st.st_mode & 07777;
  // Only takes bits away, never adds any: if `want` is 0600, 0644 becomes 0600 and 0400 stays.
  // True means the mode was changed; false covers both nothing to do and a failure.
  if ((now & ~want) == 0) return false;
  return ::chmod(path.c_str(), now & want) == 0;
}

Result<Unit, FsError> make_dirs(const std::string& path) {
  auto info = files().stat(path);
  if (info.ok()) {
    if (info->type == FileType::Directory) return Unit{};
    // A link among the folders above (/home -> /var/home) is the system's layout, not ours
    // to refuse; if it leads nowhere useful, creating the next folder fails on its own.
    if (info->type == FileType::Link) return Unit{};
    return err(fs_error(ENOTDIR));
  }
  std::string parent = parent_of(path);
  // Climbs to the first folder that exists, then creates downwards as the calls return. Any stat
  // error leads here, not just a missing folder; make_dir then reports the real reason.
  if (!parent.empty() && parent != path) {
    auto up = make_dirs(parent);
    if (!up.ok()) return up;
  }
  auto made = files().make_dir(path);
  // Someone else may have created it since the first look. That counts as success only if it is a
  // folder.
  if (!made.ok() && made.error().code == EEXIST) {
    auto again = files().stat(path);
    if (again.ok() && again->type == FileType::Directory) return Unit{};
  }
  return made;
}

Result<Unit, FsError> make_dirs_flushed(const std::string& path) {
  auto info = files().stat(path);
  if (info.ok()) {
    if (info->type == FileType::Directory) return Unit{};
    // Stricter than make_dirs: a link in the path is refused too, because stat doesn't follow it.
    return err(fs_error(ENOTDIR));
  }
  if (info.error().code != ENOENT) return err(info.error());
  const std::string parent = parent_of(path);
  // With no parent there is no folder to flush, so a missing bare name fails with ENOENT and isn't
  // created.
  if (parent.empty() || parent == path) return err(info.error());
  if (auto up = make_dirs_flushed(parent); !up.ok()) return up;
  // Another writer may make the same folder meanwhile; that one serves as well.
  auto made = files().make_dir(path);
  if (!made.ok() && made.error().code != EEXIST) return made;
  // Flushed even when another writer made the folder, as that one may not have done so yet. For
  // "/a/b/c" with only "/a" present: make b, flush /a, make c, flush /a/b.
  return files().sync_dir(parent);
}

// Works by path through files(), so it also serves a replaced implementation, which delete_tree's
// direct system calls bypass. Links are removed, not followed. The first failure ends it with the
// rest still there, and a missing path is an error.
Result<Unit, FsError> remove_tree(const std::string& path) {
  auto info = files().stat(path);
  if (!info.ok()) return err(info.error());
  if (info->type != FileType::Directory) return files().remove(path);
  auto entries = files().list_dir(path);
  if (!entries.ok()) return err(entries.error());
  for (const DirEntry& e : entries.value())
    if (auto gone = remove_tree(join_path(path, e.name)); !gone.ok()) return gone;
  return files().remove_dir(path);
}

bool is_folder(const std::string& path) {
  auto info = files().stat_followed(path);
  return info.ok() && info->type == FileType::Directory;
}

bool is_executable_file(const std::string& path) {
  auto info = files().stat_followed(path);
  // The type is checked as well because X_OK also succeeds on a folder, where it means permission
  // to search.
  return info.ok() && info->type == FileType::Regular && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace vantrel::platform
