#include "storage/outside_copies.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "common/json_read.h"
#include "common/json_text.h"
#include "common/text.h"
#include "host/runtime_home.h"
#include "platform/atomic.h"
#include "platform/files.h"

namespace vantrel {

using platform::files;
using platform::FileType;

namespace {

// Writes on the task pool note while a page start sweeps: the note is read, changed and written
// under this lock. `g_noted` holds the targets this process noted already.
std::mutex g_mu;
std::set<std::string> g_noted;

struct Noted {
  std::string target;
  long pid = 0;
};

std::optional<Noted> noted_of(std::string_view line) {
  std::optional<json> parsed = parse_json_capped(line, 4);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto target = parsed->find("target");
  auto pid = parsed->find("pid");
  if (target == parsed->end() || !target->is_string() || pid == parsed->end() || !pid->is_number_integer())
    return std::nullopt;
  Noted n{target->get<std::string>(), pid->get<long>()};
  // Only an absolute path names a folder; only a real process id names a writer.
  if (n.target.size() < 2 || n.target.front() != '/' || n.pid <= 0 || platform::file_name_of(n.target).empty())
    return std::nullopt;
  return n;
}

std::string line_of(const Noted& n) { return json{{"target", n.target}, {"pid", n.pid}}.dump() + "\n"; }

enum class Swept { Done, Again };

// Removes what the ended writer `n.pid` left beside `n.target`.
Swept sweep_one(const Noted& n, std::vector<std::string>& removed) {
  const std::string dir = platform::parent_of(n.target);
  auto entries = files().list_dir(dir.empty() ? "/" : dir);
  if (!entries.ok()) {
    // A folder that is gone (or is no folder any more) holds nothing of ours; another failure
    // (no permission now, a disk not mounted) is tried again at the next start.
    const int code = entries.error().code;
    return code == ENOENT || code == ENOTDIR || code == ELOOP ? Swept::Done : Swept::Again;
  }
  const std::string mark = platform::file_name_of(n.target) + kWorkingCopyInfix + "-" + std::to_string(n.pid) + "-";
  Swept result = Swept::Done;
  for (const auto& entry : entries.value()) {
    if (entry.type != FileType::Regular || entry.name.compare(0, mark.size(), mark) != 0) continue;
    if (!text::is_decimal_digits(std::string_view(entry.name).substr(mark.size()))) continue;
    const std::string path = platform::join_path(dir, entry.name);
    if (files().remove(path).ok())
      removed.push_back(path);
    else
      result = Swept::Again;
  }
  return result;
}

}  // namespace

bool note_outside_working_copies(const std::string& target) {
  // A path that is not text cannot be written into the note exactly; such a copy goes unnoted.
  if (!text::is_valid_utf8(target)) return false;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_noted.count(target) > 0) return true;
  auto home = resolve_runtime_home();
  if (!home.ok() || !platform::make_dirs(home.value()).ok()) return false;
  const std::string line = line_of({target, static_cast<long>(::getpid())});
  auto opened = files().open_append(platform::join_path(home.value(), kOutsideCopiesNoteName));
  if (!opened.ok()) return false;
  auto written = files().write_all(opened.value(), line.data(), line.size());
  auto synced = written.ok() ? files().sync(opened.value()) : Result<Unit, platform::FsError>(err(written.error()));
  files().close(opened.value());
  if (!synced.ok()) return false;
  g_noted.insert(target);
  return true;
}

std::vector<std::string> sweep_outside_working_copies(const std::string& folder, const ProcessAlive& alive) {
  std::vector<std::string> removed;
  std::lock_guard<std::mutex> lock(g_mu);
  const std::string note = platform::join_path(folder, kOutsideCopiesNoteName);
  auto read = files().read_file(note, kMaxOutsideCopiesNoteBytes);
  if (!read.ok()) {
    if (read.error().code == EFBIG) (void)files().remove(note);
    return removed;
  }
  const std::string& text = read.value();
  const long self = static_cast<long>(::getpid());
  std::set<std::pair<std::string, long>> seen;
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::optional<Noted> n = noted_of(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (!n || !seen.insert({n->target, n->pid}).second) continue;
    // A writer that still runs may be writing there right now.
    if (n->pid == self || alive(n->pid) || sweep_one(*n, removed) == Swept::Again) kept += line_of(*n);
  }
  if (!kept.empty() && kept == text) return removed;
  if (kept.empty())
    (void)files().remove(note);
  else
    (void)write_file_replacing(note, kept);
  return removed;
}

}  // namespace vantrel
