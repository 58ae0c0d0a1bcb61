#pragma once
// The one seam between the native side and the file system. Everything that must survive a
// crash (replacement, recovery, the state file, copies) goes through `files()`, so tests can
// swap in a wrapper that fails any chosen step or forgets what was never synced; so does every
// read of stored media, bundles and files the user names, so tests can fail those as well.
//
// Contracts shared by every method:
// - paths are absolute, UTF-8, "/" separated; a link is never followed unless a method says so;
// - a failure answers an FsError carrying errno and the system's own words for it;
// - nothing here writes to the shell log or throws;
// - new files are made 0600 and new folders 0700 (before the umask): boards, pictures and logs
//   are the user's alone. A copy the user saves outside the app's home is given the mode the
//   user's other new files get (`set_user_file_mode`).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantrel::platform {

struct FsError {
  int code = 0;      // errno
  std::string text;  // strerror-style words, e.g. "No such file or directory"
};
FsError fs_error(int code);  // builds the error from errno's value

enum class FileType { Missing, Regular, Directory, Link, Other };

struct FileInfo {
  FileType type = FileType::Missing;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;  // milliseconds since 1970, truncated; 0 before 1970
};

// What identifies a file without reading it: size, last write and birth (the change time on
// file systems that keep no birth time), all of the entry itself (links not followed).
struct FileStamp {
  FileType type = FileType::Missing;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t birth_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct DirEntry {
  std::string name;
  FileType type = FileType::Other;  // of the entry itself (links not followed)
};

using FileHandle = int;

// Whether a method may follow a link at the end of its path.
enum class FinalLink { Refused, Followed };
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;
// Who may read a new file: the user alone (everything in the app's home), or whoever may read
// the user's other new files (a copy saved to a place the user picked outside the home).
enum class Sharing { Private, AsUserFiles };

class Files {
 public:
  virtual ~Files() = default;

  // Metadata of the entry itself (lstat). A missing entry is an error with ENOENT.
  virtual Result<FileInfo, FsError> stat(const std::string& path) = 0;
  // Reads a whole regular file without following a final link and without blocking on a
  // FIFO or device (those answer EINVAL); more than max_bytes answers EFBIG.
  virtual Result<std::string, FsError> read_file(const std::string& path, std::uint64_t max_bytes) = 0;

  // Creates a new file for writing (O_EXCL, no link followed), mode 0600.
  virtual Result<FileHandle, FsError> create_new(const std::string& path) = 0;
  // Opens an existing regular file for writing without truncating it (for flushing it).
  virtual Result<FileHandle, FsError> open_existing(const std::string& path) = 0;
  // Opens a regular file for writing, creating it (mode 0600) or cutting it to zero length;
  // no final link followed, never blocks on a FIFO, anything but a regular file answers EINVAL.
  // Wrappers that do not override it reach the POSIX implementation.
  virtual Result<FileHandle, FsError> create_or_truncate(const std::string& path);
  // Opens a regular file for appending, creating it (0600) when missing; no link followed.
  // Not pure: wrappers that do not care about appends inherit the POSIX behaviour.
  virtual Result<FileHandle, FsError> open_append(const std::string& path);
  // Gives an open file the mode the user's umask gives new files (0644 under the usual 022).
  // Not pure: wrappers inherit the POSIX behaviour.
  virtual Result<Unit, FsError> set_user_file_mode(FileHandle h);
  // A file with no name yet in `folder` (O_TMPFILE, 0600): nothing is left behind if the process
  // dies before it is named. Volumes without such files answer EOPNOTSUPP (or EISDIR on older
  // kernels). Not pure: wrappers inherit the POSIX behaviour.
  virtual Result<FileHandle, FsError> create_unnamed(const std::string& folder);
  // Gives a file made by create_unnamed its name; EEXIST when anything is there already.
  virtual Result<Unit, FsError> name_unnamed(FileHandle h, const std::string& path);
  virtual Result<Unit, FsError> write_all(FileHandle h, const void* data, std::size_t size) = 0;
  virtual Result<Unit, FsError> sync(FileHandle h) = 0;  // fsync
  virtual void close(FileHandle h) = 0;

  // rename(2): replaces an existing target.
  virtual Result<Unit, FsError> rename(const std::string& from, const std::string& to) = 0;
  // renameat2(RENAME_NOREPLACE): fails with EEXIST when the target exists.
  virtual Result<Unit, FsError> rename_noreplace(const std::string& from, const std::string& to) = 0;
  // unlink(2) of a file or link (never a folder).
  virtual Result<Unit, FsError> remove(const std::string& path) = 0;
  // rmdir(2) of an empty folder.
  virtual Result<Unit, FsError> remove_dir(const std::string& path) = 0;
  // mkdir(2) of one folder, mode 0700; EEXIST when anything is there.
  virtual Result<Unit, FsError> make_dir(const std::string& path) = 0;
  // Flushes a folder's entries (fsync on the folder), so a rename in it survives power loss.
  virtual Result<Unit, FsError> sync_dir(const std::string& path) = 0;
  // The entries of a folder, without "." and "..", in no particular order.
  virtual Result<std::vector<DirEntry>, FsError> list_dir(const std::string& path) = 0;

  // Reading through a handle (usually by way of ReadHandle below). Not pure: wrappers that do
  // not care about reads inherit the POSIX behaviour.
  //
  // Opens a file for reading, close-on-exec, without ever blocking on a FIFO or device: the
  // caller checks the type with stat_handle before it reads. Closed with close().
  virtual Result<FileHandle, FsError> open_read(const std::string& path, FinalLink link);
  // Some bytes from the handle's position: the count, 0 at the end. An interrupted read is
  // retried, never reported.
  virtual Result<std::size_t, FsError> read(FileHandle h, void* buf, std::size_t size);
  // Some bytes from `offset`, leaving the position where it is: the count, 0 at the end.
  virtual Result<std::size_t, FsError> read_at(FileHandle h, std::uint64_t offset, void* buf, std::size_t size);
  // Metadata of an open file (fstat).
  virtual Result<FileInfo, FsError> stat_handle(FileHandle h);
  // Metadata of what the path leads to, links followed (stat): never FileType::Link. A missing
  // entry is an error with ENOENT.
  virtual Result<FileInfo, FsError> stat_followed(const std::string& path);
  // The stamp of the entry itself (statx without following a link). Not pure, as above.
  virtual Result<FileStamp, FsError> stamp(const std::string& path);
  // Bytes free to an unprivileged writer on the volume that holds `path` (statvfs). Not pure.
  virtual Result<std::uint64_t, FsError> free_space(const std::string& path);
  // Deletes a folder with everything in it, or a file or link, without ever following a link:
  // each folder is opened with O_NOFOLLOW below the one before (openat), and entries go by
  // unlinkat, so a folder swapped for a link meanwhile is refused, never entered. A link inside
  // is removed as a link. The first failure is answered; what was removed before it stays
  // removed. Not pure, as above.
  virtual Result<Unit, FsError> delete_tree(const std::string& path);
};

// The process-wide seam; the POSIX implementation unless a test installed another.
Files& files();
Files& posix_files();
// Installs `f` (nullptr restores POSIX). Tests only; not thread-safe against running file work.
void set_files(Files* f);

// A file open for reading that closes itself, through the seam that opened it. Made by
// open_for_reading.
class ReadHandle {
 public:
  ReadHandle() = default;
  ReadHandle(ReadHandle&& o) noexcept;
  ReadHandle& operator=(ReadHandle&& o) noexcept;
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  ~ReadHandle();

  Result<FileInfo, FsError> info() const;
  // Some bytes from the position: the count, 0 at the end.
  Result<std::size_t, FsError> read(void* buf, std::size_t size);
  // Reads on until `size` bytes came or the file ended: the count, short only at the end.
  Result<std::size_t, FsError> fill(void* buf, std::size_t size);
  // The same from `offset`, leaving the position where it is.
  Result<std::size_t, FsError> fill_at(std::uint64_t offset, void* buf, std::size_t size) const;

 private:
  friend Result<ReadHandle, FsError> open_for_reading(const std::string& path, FinalLink link);
  void close();
  Files* files_ = nullptr;
  FileHandle handle_ = -1;
};

// Opens a file for reading through the seam (Files::open_read).
Result<ReadHandle, FsError> open_for_reading(const std::string& path, FinalLink link);

// Descriptors that are not files of the seam (pipe ends, standard input, process handles, a
// memory file): read and written with interrupted calls retried, and closed, the one way the
// seam itself does it.
Result<std::size_t, FsError> read_descriptor(int fd, void* buf, std::size_t size);
Result<Unit, FsError> write_descriptor(int fd, const void* data, std::size_t size);
void close_descriptor(int fd);

// Writes a small file only its owner may read (mode 0600), cutting whatever file was there; no
// final link followed. For secrets handed to a test run, never for user data (no flush, no
// working copy).
Result<Unit, FsError> write_private_file(const std::string& path, std::string_view bytes);

// Helpers over the seam.
std::string parent_of(const std::string& path);  // "" when the path has no parent folder
std::string file_name_of(const std::string& path);
std::string join_path(const std::string& folder, const std::string& name);
// The mode a new file of the user's gets: 0666 less the user's umask (the one the process was
// started with).
mode_t user_file_mode();
// From here on everything this process makes, and the processes it starts without handing them
// the user's mask back (the web engine's), is made for the user alone: the process's umask
// becomes 077. Called once at the desktop's start, before any other thread or process.
void keep_new_files_private();
// The umask the process was started with, which the programs it starts get back.
mode_t user_umask();
// While it lives, files and programs made on this thread get the user's umask (a program the
// system launches for the user: a browser, a file manager).
class UserUmask {
 public:
  UserUmask();
  ~UserUmask();
  UserUmask(const UserUmask&) = delete;
  UserUmask& operator=(const UserUmask&) = delete;

 private:
  mode_t kept_;
};
// Takes group and other access away from an existing file (to 0600) or folder (to 0700) of
// this user; links and anything else are left alone. True when the mode was changed.
bool tighten(const std::string& path);
// Creates `path` and any missing folders above it, through the seam.
Result<Unit, FsError> make_dirs(const std::string& path);
// The same for folders whose entries must survive a power loss (a store's own folders): each
// new folder's entry is flushed into its parent, so a file renamed into it later cannot outlive
// the folder. Anything but a folder in the way (a link included) answers ENOTDIR.
Result<Unit, FsError> make_dirs_flushed(const std::string& path);
// True when the path leads to a folder, links followed.
bool is_folder(const std::string& path);
// True when the path leads to a regular file this process may execute, links followed.
bool is_executable_file(const std::string& path);
// Removes a file, a link (never its target) or a folder with everything in it, through the
// seam; links inside are removed as links. The first failure is answered; what was removed
// before it stays removed.
Result<Unit, FsError> remove_tree(const std::string& path);

}  // namespace vantrel::platform
