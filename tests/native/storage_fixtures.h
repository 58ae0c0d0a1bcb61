/*
 * Lets a test watch, fail or cut short the file work of the storage code while that work runs on
 * real files. RecordingFiles installs itself as the process's Files; its overrides log a Call, ask
 * fail_if where the call can fail, and then forward to the real implementation. PowerLossFiles
 * runs those overrides first and mirrors the successful ones in a model of names and bytes, from
 * which power_loss rebuilds the folder. The plain helpers use the system directly, so they add no
 * calls and keep working after a simulated crash. Destroying a seam installs null, not the seam
 * before it, so their lifetimes must not overlap.
 */
#pragma once
// Fixtures for the storage tests: scratch folders, a file seam that records every call and
// fails the ones a test picks, and a seam that simulates power loss by forgetting whatever was
// not flushed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"

namespace storage_test {

using vantrel::Result;
using vantrel::Unit;
using vantrel::platform::DirEntry;
using vantrel::platform::FileHandle;
using vantrel::platform::FileInfo;
using vantrel::platform::Files;
using vantrel::platform::FsError;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's in place, so the template has to be a
    // modifiable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-storage-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code form reports a failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder when it ends, while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Tells a file that cannot be opened (nullopt) from an empty one (an empty string).
inline std::optional<std::string> get_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // A directory iterator promises no order, and the tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Uses the real-time clock, the one file times are measured by, so that ages computed from it
// match.
inline long long wall_ms() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sets access and modification time alike, and for a link the link's own times. t counts from the
// epoch and must not be negative: 1,234,567 ms becomes 1,234 s and 567,000,000 ns.
inline void set_mtime_ms(const std::string& path, long long t) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = t / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (t % 1000) * 1000000;
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline void set_mtime_ago(const std::string& path, long long ms_ago) { set_mtime_ms(path, wall_ms() - ms_ago); }

// A board document with a valid envelope.
inline std::string board(const std::string& id, const std::string& body = "") {
  // Neither id nor body is escaped, so a quote or a backslash in them would break the JSON.
  return "{\n  \"identity\": {\"schemaVersion\": 1, \"id\": \"" + id + "\"},\n  \"title\": \"" + body + "\"\n}\n";
}
inline const std::string kIdA = "0123456789abcdef0123456789abcdef";
inline const std::string kIdB = "fedcba9876543210fedcba9876543210";

// The kinds of seam calls, for recording and picking faults.
enum class Op {
  Stat,
  ReadFile,
  CreateNew,
  OpenExisting,
  CreateOrTruncate,
  WriteAll,
  Sync,
  Close,
  Rename,
  RenameNoReplace,
  Remove,
  RemoveDir,
  MakeDir,
  SyncDir,
  ListDir,
  OpenRead,
  Read,
  ReadAt,
  StatHandle,
  StatFollowed,
  CreateUnnamed,
  NameUnnamed
};

// The value of op is the index into the table, so a new Op needs its name at the same position.
inline const char* op_name(Op op) {
  static const char* names[] = {"stat",           "read_file",   "create_new", "open_existing", "create_or_truncate",
                                "write_all",      "sync",        "close",      "rename",        "rename_noreplace",
                                "remove",         "remove_dir",  "make_dir",   "sync_dir",      "list_dir",
                                "open_read",      "read",        "read_at",    "stat_handle",   "stat_followed",
                                "create_unnamed", "name_unnamed"};
  return names[static_cast<int>(op)];
}

struct Call {
  Op op;
  std::string path;  // for handle calls: the path the handle was opened on
  // NameUnnamed also puts the new name here, with the folder in path.
  std::string to;    // renames
};

// Records every call and fails the ones `fail_if` picks (answering its errno) without doing
// them. Installed with set_files for the fixture's life.
class RecordingFiles : public Files {
 public:
  // Holds refused calls too, in the order they came; a call's position is the index fail_if
  // receives.
  std::vector<Call> calls;
  // Given the call and its index among all calls; an errno fails it.
  std::function<std::optional<int>(const Call&, std::size_t)> fail_if;

  RecordingFiles() { vantrel::platform::set_files(this); }
  ~RecordingFiles() override { vantrel::platform::set_files(nullptr); }

  // Counts attempts, including those fail_if refused.
  std::size_t count(Op op) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.op == op;
    return n;
  }

  // The pattern of the overrides that can fail: enter logs the call and may refuse it, and only
  // then is the disk touched. A refused call therefore appears in calls but has no effect.
  Result<FileInfo, FsError> stat(const std::string& p) override {
    if (auto e = enter({Op::Stat, p, {}})) return vantrel::err(*e);
    return real().stat(p);
  }
  Result<std::string, FsError> read_file(const std::string& p, std::uint64_t max) override {
    if (auto e = enter({Op::ReadFile, p, {}})) return vantrel::err(*e);
    return real().read_file(p, max);
  }
  Result<FileHandle, FsError> create_new(const std::string& p) override {
    if (auto e = enter({Op::CreateNew, p, {}})) return vantrel::err(*e);
    // Remembering the path lets later calls, which carry only the handle, be logged with a path.
    return remember(real().create_new(p), p);
  }
  Result<FileHandle, FsError> open_existing(const std::string& p) override {
    if (auto e = enter({Op::OpenExisting, p, {}})) return vantrel::err(*e);
    return remember(real().open_existing(p), p);
  }
  Result<FileHandle, FsError> create_or_truncate(const std::string& p) override {
    if (auto e = enter({Op::CreateOrTruncate, p, {}})) return vantrel::err(*e);
    return remember(real().create_or_truncate(p), p);
  }
  // An unnamed file's handle is known by its folder until it is named.
  Result<FileHandle, FsError> create_unnamed(const std::string& folder) override {
    if (auto e = enter({Op::CreateUnnamed, folder, {}})) return vantrel::err(*e);
    return remember(real().create_unnamed(folder), folder);
  }
  Result<Unit, FsError> name_unnamed(FileHandle h, const std::string& p) override {
    // The handle's entry is not changed by naming, so later calls on the same handle still log the
    // folder.
    if (auto e = enter({Op::NameUnnamed, handles_[h], p})) return vantrel::err(*e);
    return real().name_unnamed(h, p);
  }
  Result<Unit, FsError> write_all(FileHandle h, const void* d, std::size_t n) override {
    if (auto e = enter({Op::WriteAll, handles_[h], {}})) return vantrel::err(*e);
    return real().write_all(h, d, n);
  }
  Result<Unit, FsError> sync(FileHandle h) override {
    if (auto e = enter({Op::Sync, handles_[h], {}})) return vantrel::err(*e);
    return real().sync(h);
  }
  // Returns nothing, so there is no failure to answer and fail_if is not asked. The call still
  // takes up an index, which counts towards a crash point, and the real handle is closed even
  // after a simulated crash.
  void close(FileHandle h) override {
    calls.push_back({Op::Close, handles_[h], {}});
    // The entry goes before the real close, because the system may hand out the same handle number
    // again once it is closed.
    handles_.erase(h);
    real().close(h);
  }
  Result<Unit, FsError> rename(const std::string& f, const std::string& t) override {
    if (auto e = enter({Op::Rename, f, t})) return vantrel::err(*e);
    return real().rename(f, t);
  }
  Result<Unit, FsError> rename_noreplace(const std::string& f, const std::string& t) override {
    if (auto e = enter({Op::RenameNoReplace, f, t})) return vantrel::err(*e);
    return real().rename_noreplace(f, t);
  }
  Result<Unit, FsError> remove(const std::string& p) override {
    if (auto e = enter({Op::Remove, p, {}})) return vantrel::err(*e);
    return real().remove(p);
  }
  Result<Unit, FsError> remove_dir(const std::string& p) override {
    if (auto e = enter({Op::RemoveDir, p, {}})) return vantrel::err(*e);
    return real().remove_dir(p);
  }
  Result<Unit, FsError> make_dir(const std::string& p) override {
    if (auto e = enter({Op::MakeDir, p, {}})) return vantrel::err(*e);
    return real().make_dir(p);
  }
  Result<Unit, FsError> sync_dir(const std::string& p) override {
    if (auto e = enter({Op::SyncDir, p, {}})) return vantrel::err(*e);
    return real().sync_dir(p);
  }
  Result<std::vector<DirEntry>, FsError> list_dir(const std::string& p) override {
    if (auto e = enter({Op::ListDir, p, {}})) return vantrel::err(*e);
    return real().list_dir(p);
  }
  // The link choice is passed on but not logged.
  Result<FileHandle, FsError> open_read(const std::string& p, vantrel::platform::FinalLink link) override {
    if (auto e = enter({Op::OpenRead, p, {}})) return vantrel::err(*e);
    return remember(real().open_read(p, link), p);
  }
  Result<std::size_t, FsError> read(FileHandle h, void* buf, std::size_t n) override {
    if (auto e = enter({Op::Read, handles_[h], {}})) return vantrel::err(*e);
    return real().read(h, buf, n);
  }
  Result<std::size_t, FsError> read_at(FileHandle h, std::uint64_t at, void* buf, std::size_t n) override {
    if (auto e = enter({Op::ReadAt, handles_[h], {}})) return vantrel::err(*e);
    return real().read_at(h, at, buf, n);
  }
  Result<FileInfo, FsError> stat_handle(FileHandle h) override {
    if (auto e = enter({Op::StatHandle, handles_[h], {}})) return vantrel::err(*e);
    return real().stat_handle(h);
  }
  Result<FileInfo, FsError> stat_followed(const std::string& p) override {
    if (auto e = enter({Op::StatFollowed, p, {}})) return vantrel::err(*e);
    return real().stat_followed(p);
  }

 protected:
  // Virtual, so that a derived seam can forward to something other than the real file system.
  virtual Files& real() { return vantrel::platform::posix_files(); }

  std::optional<FsError> enter(const Call& call) {
    // Taken before the call is added, so the first call has index 0.
    std::size_t index = calls.size();
    calls.push_back(call);
    // An unset fail_if refuses nothing; calling an empty std::function would throw.
    if (fail_if)
      if (auto code = fail_if(call, index)) return vantrel::platform::fs_error(*code);
    return std::nullopt;
  }
  // Only a handle that was really opened gets an entry, and a reused handle number takes the new
  // path. The result is passed through unchanged.
  Result<FileHandle, FsError> remember(Result<FileHandle, FsError> r, const std::string& p) {
    if (r.ok()) handles_[r.value()] = p;
    return r;
  }
  std::map<FileHandle, std::string> handles_;
};

// Simulated power loss in one folder, in the manner of a journaling file system that keeps
// metadata changes in order: a file's bytes survive only as far as they were flushed through
// a handle, and the folder's entries survive as of its last flush plus some prefix of the
// changes made since. After `crash_after` calls every call fails and changes nothing (the
// process is gone); `power_loss(k)` then rewrites the folder as the disk would hold it with the
// first k unflushed entry changes kept.
class PowerLossFiles : public RecordingFiles {
 public:
  explicit PowerLossFiles(std::string folder, std::size_t crash_after = SIZE_MAX)
      : folder_(std::move(folder)), crash_after_(crash_after) {
    // What is already in the folder counts as flushed, both bytes and names. It is read without
    // the seam, so calls is still empty when the test starts.
    for (const auto& name : names_in(folder_)) {
      std::string bytes = *get_file(folder_ + "/" + name);
      int id = next_id_++;
      inodes_[id] = {bytes, bytes};
      live_[name] = id;
    }
    durable_ = live_;
    // The crash works through fail_if, so a test that sets its own fail_if on this object takes
    // the crash away. With crash_after 3, the calls 0, 1 and 2 run and every later one that can
    // fail answers EIO.
    fail_if = [this](const Call&, std::size_t index) -> std::optional<int> {
      if (index >= crash_after_) return EIO;
      return std::nullopt;
    };
  }

  std::size_t pending_changes() const { return pending_.size(); }
  // Greater, not equal: with crash_after 3 and three calls made, nothing has been cut off yet; a
  // fourth call makes this true.
  bool crashed() const { return calls.size() > crash_after_; }

  // Starts from the last flushed names and replays the first keep changes in order; a larger keep
  // replays them all. Take a board replaced by creating a temporary file and renaming it over the
  // board, with no folder flush: keep 0 leaves the old board, keep 1 adds the temporary file, keep
  // 2 leaves only the new board. The model itself is not altered, so the same run can be tried
  // again with another keep.
  void power_loss(std::size_t keep) {
    std::map<std::string, int> names = durable_;
    for (std::size_t i = 0; i < keep && i < pending_.size(); ++i) {
      const Change& c = pending_[i];
      if (c.kind == Change::Create) names[c.name] = c.id;
      if (c.kind == Change::Rename) {
        auto it = names.find(c.name);
        if (it != names.end()) {
          // The id is copied first because erasing ends the iterator's life. Assigning to the new
          // name replaces any entry there, as a rename does.
          int id = it->second;
          names.erase(it);
          names[c.to] = id;
        }
      }
      if (c.kind == Change::Remove) names.erase(c.name);
    }
    for (const auto& name : names_in(folder_)) std::filesystem::remove_all(folder_ + "/" + name);
    // A name can outlive its contents: a file created but never flushed comes back empty, and one
    // written after its last flush comes back with the flushed bytes only.
    for (const auto& [name, id] : names) put_file(folder_ + "/" + name, inodes_[id].synced.value_or(""));
  }

  Result<FileHandle, FsError> create_new(const std::string& p) override {
    auto r = RecordingFiles::create_new(p);
    if (r.ok() && in_folder(p)) {
      int id = next_id_++;
      // No flushed bytes yet, which differs from having flushed an empty file only in the model;
      // both come back empty.
      inodes_[id] = {"", std::nullopt};
      live_[base(p)] = id;
      pending_.push_back({Change::Create, base(p), {}, id});
      handle_ids_[r.value()] = id;
    }
    return r;
  }
  Result<FileHandle, FsError> open_existing(const std::string& p) override {
    auto r = RecordingFiles::open_existing(p);
    // The handle is tied to the file's existing id, so writes and flushes through it reach the
    // same bytes as those of another handle.
    if (r.ok() && live_.count(base(p))) handle_ids_[r.value()] = live_[base(p)];
    return r;
  }
  Result<Unit, FsError> write_all(FileHandle h, const void* d, std::size_t n) override {
    auto r = RecordingFiles::write_all(h, d, n);
    // The model adds the bytes at the end, whatever position the handle has.
    if (r.ok() && handle_ids_.count(h)) inodes_[handle_ids_[h]].data.append(static_cast<const char*>(d), n);
    return r;
  }
  Result<Unit, FsError> sync(FileHandle h) override {
    auto r = RecordingFiles::sync(h);
    // Flushing covers everything written to the file so far, through this handle or another. It
    // does not make the file's name durable; that takes sync_dir.
    if (r.ok() && handle_ids_.count(h)) inodes_[handle_ids_[h]].synced = inodes_[handle_ids_[h]].data;
    return r;
  }
  void close(FileHandle h) override {
    // Closing flushes nothing: the bytes stay only as durable as the last sync made them.
    handle_ids_.erase(h);
    RecordingFiles::close(h);
  }
  Result<Unit, FsError> rename(const std::string& f, const std::string& t) override {
    auto r = RecordingFiles::rename(f, t);
    if (r.ok()) moved(f, t);
    return r;
  }
  Result<Unit, FsError> rename_noreplace(const std::string& f, const std::string& t) override {
    auto r = RecordingFiles::rename_noreplace(f, t);
    if (r.ok()) moved(f, t);
    return r;
  }
  Result<Unit, FsError> remove(const std::string& p) override {
    auto r = RecordingFiles::remove(p);
    if (r.ok()) {
      // Only the name goes. The bytes stay in inodes_, since a power loss that drops this change
      // brings the file back.
      live_.erase(base(p));
      pending_.push_back({Change::Remove, base(p), {}, 0});
    }
    return r;
  }
  Result<Unit, FsError> sync_dir(const std::string& p) override {
    auto r = RecordingFiles::sync_dir(p);
    // Only a flush of the watched folder counts. It makes the names durable but not the bytes, so
    // a file not yet synced can still come back empty.
    if (r.ok() && p == folder_) {
      durable_ = live_;
      pending_.clear();
    }
    return r;
  }

 private:
  // Bytes are kept by id, not by name, so they follow a file through renames. An empty synced
  // means the file was never flushed.
  struct Inode {
    std::string data;
    std::optional<std::string> synced;
  };
  // One change to the folder's names. to is used by renames only; replay takes the id from Create,
  // while a rename finds its file by name.
  struct Change {
    enum Kind { Create, Rename, Remove } kind;
    std::string name, to;
    int id;
  };
  // Compares text, so folder_ must be spelled the way parent_of gives it.
  bool in_folder(const std::string& p) const { return vantrel::platform::parent_of(p) == folder_; }
  static std::string base(const std::string& p) { return vantrel::platform::file_name_of(p); }
  void moved(const std::string& f, const std::string& t) {
    auto it = live_.find(base(f));
    // A source name the model does not know, such as that of a file it never tracked, leaves the
    // model as it is.
    if (it == live_.end()) return;
    int id = it->second;
    live_.erase(it);
    // A file that had the target name loses it here but keeps its bytes in inodes_, because
    // durable_ may still point to it.
    live_[base(t)] = id;
    pending_.push_back({Change::Rename, base(f), base(t), id});
  }

  std::string folder_;
  std::size_t crash_after_;
  int next_id_ = 1;
  std::map<int, Inode> inodes_;
  // live_ is the folder as the running process sees it, durable_ as of its last flush; the changes
  // in pending_, in order, lead from the second to the first.
  std::map<std::string, int> live_, durable_;
  std::vector<Change> pending_;
  std::map<FileHandle, int> handle_ids_;
};

}  // namespace storage_test
