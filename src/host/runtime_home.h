#pragma once
// The runtime home: the one working folder of the desktop app ("com.orlemokestu.vantrel" in a
// base folder), and the runtime lock that keeps two desktop processes out of the same home.
//
// The base is the projects folder named in "vantrel-root.txt" of the default home when that
// folder is usable, else the per-user data folder: LOCALAPPDATA when set and not empty, else
// $XDG_DATA_HOME, else ~/.local/share. A base is refused when it is on a network or FUSE file
// system (or starts with two of "/" and "\\"), is not absolute, or is a link.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "host/app.h"
#include "host/step_outcome.h"
#include "platform/files.h"

namespace vantrel {

inline constexpr const char* kAppIdentifier = "com.orlemokestu.vantrel";
inline constexpr const char* kProjectsRootMarker = "vantrel-root.txt";
inline constexpr const char* kMediaSourceMarker = "vantrel-media-source.txt";
inline constexpr const char* kRuntimeLockFile = "runtime.lock";
// Markers are a path and a little white space; anything longer is not a marker.
inline constexpr std::uint64_t kMarkerMaxBytes = 4096;

struct RuntimeHomeError {
  enum class Kind { NoLocalAppData, Unusable, Linked, CreateFailed } kind;
  std::string path;    // Unusable, Linked, CreateFailed
  std::string reason;  // Unusable: the reason; CreateFailed: the system's words
};
std::string runtime_home_error_text(const RuntimeHomeError& e);

inline constexpr const char* kNetworkPathReason =
    "it is a network (UNC) or device path, where an exclusive lock can be held by two machines at once";
inline constexpr const char* kNotAbsoluteReason = "it is not an absolute path";

struct RuntimeLockError {
  enum class Kind { AlreadyRunning, OpenFailed, LockFailed, HeldInProcess } kind;
  std::string path;   // the lock file
  std::string error;  // OpenFailed, LockFailed: the system's words
};
std::string runtime_lock_error_text(const RuntimeLockError& e);

// The per-user data folder the default home lives in, or nothing when none resolves.
struct BaseFolder {
  std::string path;
};
std::optional<BaseFolder> default_base_folder();

// The default runtime home, checked and created with every missing folder above it.
Result<std::string, RuntimeHomeError> runtime_home_dir();
// Checks a base folder and creates "com.orlemokestu.vantrel" inside it. Only the home itself
// is created: a base that does not exist (an unmounted drive) is not recreated empty.
Result<std::string, RuntimeHomeError> prepare_runtime_home(const std::string& base);
// Refuses a folder that is itself a link; a folder that cannot be examined passes.
Result<Unit, RuntimeHomeError> refuse_linked_folder(const std::string& folder);

// The markers' full paths in the default home (preparing it), or the runtime-home sentence.
Result<std::string, std::string> projects_root_marker_path();
Result<std::string, std::string> media_source_marker_path();
// A marker's text trimmed of white space: only a regular file, read without blocking, at most
// 4 KiB, valid UTF-8, not empty after trimming; anything else answers nothing.
std::optional<std::string> read_marker_text(const std::string& path);
std::optional<std::string> read_projects_root_marker();

// The runtime home in force now; nothing is cached.
Result<std::string, RuntimeHomeError> resolve_runtime_home();

// The start-up step "runtime-lock": resolves the home, takes the exclusive lock for the life of
// the process, then opens the shell log there and installs the panic record. A start refused
// the lock writes nothing into the home, whose log belongs to the instance holding it. Success
// carries an empty message.
StepOutcome take_runtime_lock(AppHandle& app);

// The home the lock step recorded, once it has run successfully.
std::optional<std::string> recorded_runtime_home();

// Where the window keeps the page's own storage (local storage, caches): "webview" in the
// default runtime home, which is per user and machine. It does not follow the projects folder,
// so the page's settings survive a change of it; made (private) when missing. Nothing when no
// default home can be prepared.
Result<std::string, std::string> page_storage_dir();

// The answer of the page command `shell_log_path`: the log file being written once the log is
// configured, else "shell.log" in the home resolved now; refused with the runtime-home sentence.
Result<std::string, std::string> shell_log_path();

// Who may read a copy written to `target`: the user alone when it lands inside a runtime home
// (a folder named "com.orlemokestu.vantrel", the default one or one in a projects folder), else
// whoever may read the user's other new files.
platform::Sharing sharing_for_copy(const std::string& target);

// Takes group and other access away from what is already in `home`: the home itself at once
// (so nothing inside can be reached by other users from then on), then every file and folder
// below it on a thread of its own, as a large media store takes a while to walk.
void tighten_runtime_home(const std::string& home);

// True when two folder paths name the same components ("/a//b/" and "/a/b" do).
bool same_folder(const std::string& a, const std::string& b);

}  // namespace vantrel
