/*
 * Turns a downloaded voice archive into the installed package folder, returning an error code at
 * the first stage that fails. Each bsdtar run goes through one helper that drains both output
 * pipes under a single deadline, and two listings are judged before anything is extracted. The
 * extracted tree is checked against the manifest, given its notice and receipt, then checked again
 * with hashes. Only then is it renamed into place, with the previous folder moved aside so a
 * failed rename can put it back. Cancellation is looked at between stages, not during a tool run
 * or the swap.
 */
#include "voice_package_unpack.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include "atomic.h"
#include "kokoro.h"
#include "log.h"
#include "platform/child_group.h"
#include "platform/files.h"
#include "text.h"
#include "voice_package_data.h"
#include "voice_package_install.h"
#include "voice_package_verify.h"

namespace vantrel {

namespace fs = platform;

namespace {

// At the limit of 2048 entries this leaves 256 bytes a line on average; the long listing is
// allowed twice as much for its extra columns.
constexpr std::size_t kListingMax = 524288;
constexpr std::size_t kMaxEntries = 2048;
// bsdtar unpacks some 400 MB from bzip2; far longer than that means it is stuck.
constexpr std::chrono::minutes kToolLimit{15};
constexpr const char* kArchiveInvalid = "voice_package_archive_invalid";
constexpr const char* kStorageFailed = "voice_package_storage_failed";
constexpr const char* kPromotionBusy = "voice_package_promotion_busy";

// Started on first use and shared by later runs; the static pointer keeps the group alive until
// the process ends.
std::shared_ptr<fs::ChildGroup> archive_tool_group() {
  static const std::shared_ptr<fs::ChildGroup> group = fs::ChildGroup::start();
  return group;
}

// A failed spawn leaves `started` false. A run that passed the deadline or died from a signal has
// `started` true but `finished` false, so exit_code means something only when `finished` is set.
struct ToolRun {
  bool started = false;
  bool finished = false;  // exited within the limit
  int exit_code = -1;
  std::string out, err;
  bool out_over = false;  // standard output passed the cap
};

// Runs bsdtar with standard input from /dev/null; what it prints is kept up to `cap` bytes per
// stream (0: read and dropped).
ToolRun run_archive_tool(const std::vector<std::string>& args, std::size_t cap) {
  ToolRun run;
  fs::SpawnRequest req;
  req.program = "bsdtar";
  req.args = args;
  req.null_stdin = true;
  auto spawned = archive_tool_group()->spawn(req);
  if (!spawned.ok()) return run;
  run.started = true;
  fs::Child child = std::move(spawned).value();
  // One deadline covers both reading the output and waiting for the exit, so a slow reader phase
  // leaves less time for the wait.
  const fs::Instant deadline = fs::now() + kToolLimit;
  int fds[2] = {child.stdout_fd, child.stderr_fd};
  std::string* into[2] = {&run.out, &run.err};
  std::vector<char> buf(65536);
  while ((fds[0] >= 0 || fds[1] >= 0) && fs::now() < deadline) {
    // poll skips negative descriptors, so a stream that has ended can stay in the array as -1. The
    // 250 ms timeout brings a silent child back to the deadline check.
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    ::poll(p, 2, 250);
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !p[i].revents) continue;
      auto n = fs::read_descriptor(fds[i], buf.data(), buf.size());
      // A read error ends the stream just as end of file does; the exit code then decides whether
      // the run succeeded.
      if (!n.ok() || n.value() == 0) {
        fs::close_descriptor(fds[i]);
        fds[i] = -1;
        continue;
      }
      // With a cap of 10, 8 bytes held and 5 read, room is 2: two bytes are kept and out_over is
      // set. Reading goes on past the cap, because a child facing a full pipe would block until
      // the deadline.
      const std::size_t room = cap > into[i]->size() ? cap - into[i]->size() : 0;
      if (i == 0 && n.value() > room) run.out_over = true;
      into[i]->append(buf.data(), std::min(room, n.value()));
    }
  }
  for (int fd : fds) fs::close_descriptor(fd);
  if (std::optional<int> status = fs::wait_child(child, deadline); status && WIFEXITED(*status)) {
    run.finished = true;
    run.exit_code = WEXITSTATUS(*status);
  }
  fs::end_child(child, fs::now() + std::chrono::seconds(5));
  return run;
}

// Lines without their line feeds (and a carriage return before one), trimmed, empty ones left out.
std::vector<std::string_view> listing_lines(std::string_view text) {
  // The views point into `text`, so the caller's string must outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) out.push_back(line);
    start = end + 1;
  }
  return out;
}

// Accepts the top folder itself or a path below it. The character after the prefix must be a
// slash, so a sibling such as "kokoro-multi-lang-v1_0x/a" fails. Only a whole ".." segment is
// refused: "a..b" passes, while "../" anywhere in the path would let extraction climb out.
bool entry_is_safe(std::string_view e) {
  while (!e.empty() && e.back() == '/') e.remove_suffix(1);
  const std::string_view top = kVoiceArchiveTop;
  if (e != top && !(e.size() > top.size() && e.substr(0, top.size()) == top && e[top.size()] == '/')) return false;
  if (e.find(':') != std::string_view::npos || e.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= e.size()) {
    std::size_t slash = e.find('/', start);
    if (slash == std::string_view::npos) slash = e.size();
    if (e.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

// The staged files' entries reach the disk before the folder is published.
VoiceResult<Unit> promote(const std::string& staged) {
  // Both happen before any rename: a cached proof or a loaded engine would otherwise still refer
  // to the folder being replaced.
  clear_voice_package_verification();
  unload_speech_engine();
  auto voices = voice_package_dir();
  if (!voices.ok()) return err(std::move(voices.error()));
  const std::string target = fs::join_path(voices.value(), kVoicePackageFolder);
  const std::string parent = fs::parent_of(target);
  if (parent.empty()) return err(std::string("voice_package_invalid_destination"));
  const std::string rollback = fs::join_path(parent, kVoicePackageRollback);
  const auto exists = [](const std::string& p) { return fs::files().stat_followed(p).ok(); };
  (void)fs::files().sync_dir(staged);
  // A rollback folder left by an earlier run has to go first, since a directory cannot be renamed
  // over one that is not empty.
  if (exists(rollback) && !fs::files().delete_tree(rollback).ok()) return err(std::string(kPromotionBusy));
  // On a first install there is no target, so no rollback folder is made and the later restore and
  // delete steps do nothing.
  if (exists(target)) {
    if (!fs::files().rename(target, rollback).ok()) return err(std::string(kPromotionBusy));
    (void)fs::files().sync_dir(parent);
  }
  if (!fs::files().rename(staged, target).ok()) {
    if (exists(rollback)) (void)fs::files().rename(rollback, target);
    (void)fs::files().sync_dir(parent);
    return err(std::string("voice_package_promotion_failed"));
  }
  (void)fs::files().sync_dir(parent);
  // The new package is already in place here, so this busy code, unlike the two above, does not
  // mean the swap was abandoned.
  if (exists(rollback) && !fs::files().delete_tree(rollback).ok()) return err(std::string(kPromotionBusy));
  auto proven = verify_voice_package_at(voices.value(), true);
  if (!proven.ok()) return err(std::move(proven.error()));
  return Unit{};
}

// The notice and the receipt: written beside their names and renamed over them in one step.
VoiceResult<Unit> write_package_file(const std::string& path, const std::string& bytes) {
  if (fs::parent_of(path).empty()) return err(std::string("voice_package_invalid_destination"));
  if (!write_file_replacing(path, bytes).ok()) return err(std::string(kStorageFailed));
  return Unit{};
}

VoiceResult<Unit> list_archive(const std::string& archive) {
  ToolRun names = run_archive_tool({"-tf", archive}, kListingMax);
  if (!names.started) return err(std::string("voice_package_archive_tool_missing"));
  // Any text on standard error refuses the archive even when bsdtar exits with 0, and a listing
  // cut off at the cap is refused rather than judged in part.
  if (!names.finished || names.exit_code != 0 || names.out_over || !names.err.empty() ||
      !text::is_valid_utf8(names.out))
    return err(std::string(kArchiveInvalid));
  // The long listing gives each entry's type; a link, a device or a pipe is refused.
  ToolRun types = run_archive_tool({"-tvf", archive}, 2 * kListingMax);
  if (!types.started) return err(std::string("voice_package_archive_tool_missing"));
  if (!types.finished || types.exit_code != 0 || types.out_over || !types.err.empty())
    return err(std::string(kArchiveInvalid));
  if (!archive_listing_is_safe(names.out, types.out)) return err(std::string("voice_package_archive_unsafe"));
  return Unit{};
}

}  // namespace

// Entries are paired with long lines by position, so differing counts are refused outright. The
// first character of a long line is the type: "-" for a file, "d" for a folder, while "l" for a
// symbolic link fails. Blank lines were dropped earlier, so front() always has a character to
// read.
bool archive_listing_is_safe(const std::string& names, const std::string& long_listing) {
  const std::vector<std::string_view> entries = listing_lines(names), lines = listing_lines(long_listing);
  if (entries.empty() || entries.size() > kMaxEntries || entries.size() != lines.size()) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entry_is_safe(entries[i])) return false;
    if (lines[i].front() != '-' && lines[i].front() != 'd') return false;
  }
  return true;
}

VoiceResult<Unit> unpack_and_promote_voice_package(VoicePackageJob& job, const std::string& work,
                                                   const std::string& archive) {
  // The archive is proven before bsdtar parses a byte of it.
  if (auto v = verify_voice_package_archive(archive); !v.ok()) return v;
  if (auto c = check_install_cancelled(job); !c.ok()) return c;
  if (auto listed = list_archive(archive); !listed.ok()) return listed;
  const std::string extract = fs::join_path(work, "extract");
  if (!fs::make_dirs(extract).ok()) return err(std::string(kStorageFailed));
  // A cap of 0 drops the output, which also sets out_over, so only the exit code is judged here.
  // --no-same-owner gives the files to the running user instead of the owners recorded in the
  // archive.
  ToolRun x = run_archive_tool({"-xf", archive, "-C", extract, "--no-same-owner"}, 0);
  if (!x.started) return err(std::string("voice_package_archive_tool_missing"));
  if (!x.finished || x.exit_code != 0) return err(std::string(kArchiveInvalid));
  if (auto c = check_install_cancelled(job); !c.ok()) return c;
  const std::string staged = fs::join_path(extract, kVoiceArchiveTop);
  auto manifest = voice_package_manifest();
  if (!manifest.ok()) return err(std::move(manifest.error()));
  const std::vector<ModelFileSpec>& files = manifest.value()->files;
  // The pass without hashes turns away a wrong tree before anything is written into it; the costly
  // hashing waits until the notice and receipt are in place.
  if (auto t = verify_voice_package_tree(staged, files, false); !t.ok()) return t;
  if (auto n = write_package_file(fs::join_path(staged, kNoticeFileName), voice_package_data().notice_text); !n.ok())
    return n;
  if (auto r = write_package_file(fs::join_path(staged, kInstallReceiptName), install_receipt_text(unix_now_ms()));
      !r.ok())
    return r;
  // Both files are read back from disk through the verifier's own checks, so a mismatch between
  // writer and verifier shows up before the installed package is touched.
  if (auto r = read_install_receipt(staged); !r.ok()) return r;
  if (auto n = check_voice_package_notice(staged); !n.ok()) return n;
  if (auto t = verify_voice_package_tree(staged, files, true); !t.ok()) return t;
  // The last point at which a cancel takes effect; after it the swap runs to its end.
  if (auto c = check_install_cancelled(job); !c.ok()) return c;
  return promote(staged);
}

}  // namespace vantrel
