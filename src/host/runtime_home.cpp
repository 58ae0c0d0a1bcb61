#include "host/runtime_home.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/text.h"
#include "host/log.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/volume.h"

namespace vantrel {

namespace fs = platform;

std::string runtime_home_error_text(const RuntimeHomeError& e) {
  switch (e.kind) {
    case RuntimeHomeError::Kind::NoLocalAppData:
      return "Vantrel cannot find the local application data directory: the LOCALAPPDATA environment variable is not "
             "set.";
    case RuntimeHomeError::Kind::Unusable:
      return "Vantrel cannot keep its runtime home under " + e.path + ": " + e.reason + ".";
    case RuntimeHomeError::Kind::Linked:
      return "Vantrel refuses to keep its runtime home behind the link or synced folder at " + e.path +
             ": an exclusive lock there can be held by two machines at once.";
    case RuntimeHomeError::Kind::CreateFailed:
      return "Vantrel could not create its runtime directory " + e.path + ": " + e.reason + ".";
  }
  return "";
}

std::string runtime_lock_error_text(const RuntimeLockError& e) {
  switch (e.kind) {
    case RuntimeLockError::Kind::AlreadyRunning:
      return "Another Vantrel is already running: it holds the runtime lock at " + e.path + ".";
    case RuntimeLockError::Kind::OpenFailed:
      return "Vantrel could not open its runtime lock at " + e.path + ": " + e.error + ".";
    case RuntimeLockError::Kind::LockFailed:
      return "Vantrel could not take the runtime lock at " + e.path + ": " + e.error + ".";
    case RuntimeLockError::Kind::HeldInProcess: return "Vantrel already holds the runtime lock in this process.";
  }
  return "";
}

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool is_absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

// Two separators at the start, "/" and "\\" alike, name a network share ("//server/share",
// "\\\\server\\share") or a device path: no lock there can be trusted.
bool is_network_form(const std::string& p) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  return p.size() >= 2 && separator(p[0]) && separator(p[1]);
}

// Creates each missing folder of an absolute path from the top; folders reached through links
// count as present. Used only for the per-user data folder, which a fresh account (or a
// LOCALAPPDATA naming a folder not made yet) may lack. The first folder that cannot be made is
// the error, with its own path and the system's reason (a read-only home says so, rather than
// the home's own creation failing for a missing parent).
Result<Unit, RuntimeHomeError> create_folder_chain(const std::string& path) {
  std::size_t pos = 1;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(0, next);
    if (!part.empty() && ::access(part.c_str(), F_OK) != 0) {
      auto made = fs::files().make_dir(part);
      if (!made.ok() && made.error().code != EEXIST)
        return err(RuntimeHomeError{RuntimeHomeError::Kind::CreateFailed, part, made.error().text});
    }
    pos = next + 1;
  }
  return Unit{};
}

}  // namespace

std::optional<BaseFolder> default_base_folder() {
  if (std::string v = env_text("LOCALAPPDATA"); !v.empty()) return BaseFolder{v};
  // XDG asks programs to ignore a relative XDG_DATA_HOME.
  if (std::string v = env_text("XDG_DATA_HOME"); is_absolute(v)) return BaseFolder{v};
  if (std::string home = env_text("HOME"); !home.empty()) return BaseFolder{fs::join_path(home, ".local/share")};
  return std::nullopt;
}

Result<Unit, RuntimeHomeError> refuse_linked_folder(const std::string& folder) {
  auto info = fs::files().stat(folder);
  if (info.ok() && info->type == fs::FileType::Link)
    return err(RuntimeHomeError{RuntimeHomeError::Kind::Linked, folder, ""});
  return Unit{};
}

namespace {

// "/a//b/./c/" becomes "/a/b/c". A trailing slash or "." would make lstat look through a
// final link, and the link check must see the folder itself.
std::string tidy(const std::string& path) {
  std::string out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string_view part(path.data() + pos, next - pos);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    pos = next + 1;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

Result<std::string, RuntimeHomeError> prepare_runtime_home(const std::string& given) {
  using K = RuntimeHomeError::Kind;
  if (is_network_form(given)) return err(RuntimeHomeError{K::Unusable, given, kNetworkPathReason});
  if (!is_absolute(given)) return err(RuntimeHomeError{K::Unusable, given, kNotAbsoluteReason});
  const std::string base = tidy(given);
  const std::string home = fs::join_path(base, kAppIdentifier);
  if (fs::volume_kind(base) == fs::VolumeKind::Remote)
    return err(RuntimeHomeError{K::Unusable, given, kNetworkPathReason});
  if (auto r = refuse_linked_folder(base); !r.ok()) return err(r.error());
  if (auto r = refuse_linked_folder(home); !r.ok()) return err(r.error());
  // The home may be a mount point of its own.
  if (fs::volume_kind(home) == fs::VolumeKind::Remote)
    return err(RuntimeHomeError{K::Unusable, home, kNetworkPathReason});
  auto made = fs::files().make_dir(home);
  if (made.ok()) (void)fs::files().sync_dir(base);  // a new home must outlive a power loss with the boards saved in it
  if (!made.ok()) {
    if (made.error().code != EEXIST) return err(RuntimeHomeError{K::CreateFailed, home, made.error().text});
    auto info = fs::files().stat(home);
    if (!info.ok()) return err(RuntimeHomeError{K::CreateFailed, home, info.error().text});
    if (info->type == fs::FileType::Link) return err(RuntimeHomeError{K::Linked, home, ""});
    if (info->type != fs::FileType::Directory)
      return err(RuntimeHomeError{K::CreateFailed, home, fs::fs_error(ENOTDIR).text});
  }
  return home;
}

Result<std::string, RuntimeHomeError> runtime_home_dir() {
  std::optional<BaseFolder> base = default_base_folder();
  if (!base) return err(RuntimeHomeError{RuntimeHomeError::Kind::NoLocalAppData, "LOCALAPPDATA", ""});
  // The per-user data folder and every folder above it are made when missing; a base that
  // prepare_runtime_home refuses (relative, network) is left for it to say so.
  if (is_absolute(base->path) && !is_network_form(base->path))
    if (auto made = create_folder_chain(base->path); !made.ok()) return err(made.error());
  return prepare_runtime_home(base->path);
}

namespace {

Result<std::string, std::string> marker_path(const char* name) {
  auto home = runtime_home_dir();
  if (!home.ok()) return err(runtime_home_error_text(home.error()));
  return fs::join_path(home.value(), name);
}

}  // namespace

Result<std::string, std::string> page_storage_dir() {
  auto dir = marker_path("webview");
  // Made here, private, before the web view makes it with modes of its own.
  if (dir.ok()) (void)fs::make_dirs(dir.value());
  return dir;
}

Result<std::string, std::string> projects_root_marker_path() { return marker_path(kProjectsRootMarker); }
Result<std::string, std::string> media_source_marker_path() { return marker_path(kMediaSourceMarker); }

std::optional<std::string> read_marker_text(const std::string& path) {
  auto bytes = fs::files().read_file(path, kMarkerMaxBytes);
  if (!bytes.ok() || !text::is_valid_utf8(bytes.value())) return std::nullopt;
  std::string_view trimmed = text::trim(bytes.value());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> read_projects_root_marker() {
  auto path = projects_root_marker_path();
  if (!path.ok()) return std::nullopt;
  return read_marker_text(path.value());
}

Result<std::string, RuntimeHomeError> resolve_runtime_home() {
  if (std::optional<std::string> chosen = read_projects_root_marker()) {
    auto home = prepare_runtime_home(*chosen);
    if (home.ok()) return home;
  }
  return runtime_home_dir();
}

namespace {

// Process-wide cells, each filled at most once and never emptied.
struct RuntimeCells {
  std::mutex mu;
  int lock_fd = -1;  // kept open, and so locked, until the process ends
  std::optional<std::string> home;
};

RuntimeCells& cells() {
  static RuntimeCells* c = new RuntimeCells();
  return *c;
}

}  // namespace

namespace {

// Opens the shell log in the home this process now holds. Only after the lock: a start that
// is refused must never write into the log of the instance that holds the home.
void open_shell_log(const std::string& home) {
  auto info = fs::files().stat(home);
  if (info.ok() && info->type == fs::FileType::Directory) {
    ShellLogConfig cfg{fs::join_path(home, "shell.log"), fs::join_path(home, "shell.1.log"), kShellLogLimit};
    if (!shell_log().configure(cfg))
      say_on_stderr("vantrel shell log unavailable: The Vantrel shell log was initialised twice.");
  } else {
    say_on_stderr("vantrel shell log unavailable: Vantrel cannot open its shell log: the runtime directory " + home +
                  " does not exist.");
  }
}

}  // namespace

StepOutcome take_runtime_lock(AppHandle&) {
  auto resolved = resolve_runtime_home();
  if (!resolved.ok()) return err(runtime_home_error_text(resolved.error()));
  const std::string home = resolved.value();

  RuntimeCells& c = cells();
  using K = RuntimeLockError::Kind;
  const std::string lock_path = fs::join_path(home, kRuntimeLockFile);
  // The cell is checked before any lock is taken: a second call in this process would
  // otherwise see its own lock and report another instance.
  {
    std::lock_guard<std::mutex> guard(c.mu);
    if (c.lock_fd >= 0) return err(runtime_lock_error_text({K::HeldInProcess, "", ""}));
  }
  auto fd = fs::open_lock_file(lock_path);
  if (!fd.ok()) return err(runtime_lock_error_text({K::OpenFailed, lock_path, fd.error().text}));
  fs::LockResult locked = fs::try_lock_exclusive(fd.value());
  if (locked.attempt != fs::LockAttempt::Taken) {
    fs::files().close(fd.value());
    if (locked.attempt == fs::LockAttempt::HeldElsewhere)
      return err(runtime_lock_error_text({K::AlreadyRunning, lock_path, ""}));
    return err(runtime_lock_error_text({K::LockFailed, lock_path, locked.error.text}));
  }
  {
    std::lock_guard<std::mutex> guard(c.mu);
    if (c.lock_fd >= 0) {
      fs::files().close(fd.value());  // closing the description releases this second lock
      return err(runtime_lock_error_text({K::HeldInProcess, "", ""}));
    }
    c.lock_fd = fd.value();
  }
  tighten_runtime_home(home);
  if (auto def = runtime_home_dir(); def.ok() && !same_folder(def.value(), home)) tighten_runtime_home(def.value());
  open_shell_log(home);
  install_panic_record();
  std::lock_guard<std::mutex> guard(c.mu);
  if (c.home) return err(std::string("the runtime home was resolved twice in one process"));
  c.home = home;
  return std::string();
}

std::optional<std::string> recorded_runtime_home() {
  RuntimeCells& c = cells();
  std::lock_guard<std::mutex> guard(c.mu);
  return c.home;
}

Result<std::string, std::string> shell_log_path() {
  if (std::optional<ShellLogConfig> cfg = shell_log().config()) return text::lossy_utf8(cfg->log_path);
  auto home = resolve_runtime_home();
  if (!home.ok()) return err(runtime_home_error_text(home.error()));
  return text::lossy_utf8(fs::join_path(home.value(), "shell.log"));
}

namespace {

std::vector<std::string_view> components(const std::string& p) {
  std::vector<std::string_view> out;
  std::string_view s = p;
  while (!s.empty()) {
    std::size_t slash = s.find('/');
    std::string_view part = s.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

namespace {

std::optional<std::string> canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

// Every entry below `folder`, depth first; links are never followed. Bounded in depth: the
// deepest thing the app makes is a media blob four folders down.
void tighten_below(const std::string& folder, int depth) {
  if (depth > 8) return;
  auto entries = fs::files().list_dir(folder);
  if (!entries.ok()) return;
  for (const fs::DirEntry& e : entries.value()) {
    const std::string path = fs::join_path(folder, e.name);
    if (e.type != fs::FileType::Directory && e.type != fs::FileType::Regular) continue;
    (void)fs::tighten(path);
    if (e.type == fs::FileType::Directory) tighten_below(path, depth + 1);
  }
}

}  // namespace

platform::Sharing sharing_for_copy(const std::string& target) {
  // Every runtime home, the default one or one in a projects folder, is a folder of this name;
  // the folder is looked at as it really is, links resolved, and nothing is created or read.
  const std::optional<std::string> folder = canonical(fs::parent_of(target));
  if (!folder) return platform::Sharing::AsUserFiles;
  for (std::string_view part : components(*folder))
    if (part == kAppIdentifier) return platform::Sharing::Private;
  return platform::Sharing::AsUserFiles;
}

void tighten_runtime_home(const std::string& home) {
  (void)fs::tighten(home);
  // The board files, the state file, the log and the media folder, before any command runs.
  if (auto entries = fs::files().list_dir(home); entries.ok())
    for (const fs::DirEntry& e : entries.value()) (void)fs::tighten(fs::join_path(home, e.name));
  (void)platform::spawn_detached([home] {
    platform::set_current_thread_name("home-modes");
    tighten_below(home, 0);
  });
}

bool same_folder(const std::string& a, const std::string& b) {
  if (is_absolute(a) != is_absolute(b)) return false;
  return components(a) == components(b);
}

}  // namespace vantrel
