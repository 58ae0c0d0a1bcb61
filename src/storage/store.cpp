// The store commands' work over one store folder.
#include "storage/store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "common/text.h"
#include "host/log.h"
#include "platform/files.h"
#include "storage/app_state.h"
#include "storage/board_identity.h"
#include "storage/dialogs.h"
#include "storage/store_name.h"

namespace vantrel {

using platform::files;
using platform::FileType;

namespace {

// Sentences and paths may carry bytes that are not text (a folder named by raw bytes); JSON
// carries only text, so they are cleaned where they enter an answer.
json text_value(const std::string& s) { return text::lossy_utf8(s); }

std::string survivor_name(const Survivor& survivor, const std::string& name) {
  switch (survivor.kind) {
    case Survivor::Kind::Live: return name;
    case Survivor::Kind::Rollback: return name + ".vantrel-rollback";
    case Survivor::Kind::None: break;
  }
  return "none";
}

json stopped(const RecoveryFailure& failure) {
  json detail = json::object();
  detail["ok"] = false;
  detail["action"] = "stopped";
  detail["sentence"] = text_value(describe_recovery_failure(failure));
  return detail;
}

// Names the listing and the snapshot show: plain files (a link is not followed, so it is not
// a store file), text names, never the app's own files.
Result<std::vector<std::string>, std::string> plain_names(const std::string& folder, const std::string& scan) {
  auto entries = files().list_dir(folder);
  if (!entries.ok()) {
    if (entries.error().code == ENOENT) return std::vector<std::string>{};
    return err("VanTrel could not list " + folder + ": " + entries.error().text + ".");
  }
  std::vector<std::string> names;
  for (const auto& entry : entries.value()) {
    if (entry.type != FileType::Regular || !text::is_valid_utf8(entry.name) || is_app_own_name(entry.name)) continue;
    if (entry.name.compare(0, scan.size(), scan) != 0) continue;
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The process id in a native working copy's name ("{name}.vantrel-tmp-{pid}-{counter}"); the
// page's own working copies carry a writer id that is not a process, and answer nothing.
std::optional<long> working_copy_writer(const std::string& name) {
  const std::string mark = std::string(kWorkingCopyInfix) + "-";
  auto at = name.rfind(mark);
  if (at == std::string::npos) return std::nullopt;
  const std::string rest = name.substr(at + mark.size());
  auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 9 || dash + 1 == rest.size()) return std::nullopt;
  const std::string pid = rest.substr(0, dash), counter = rest.substr(dash + 1);
  if (!text::is_decimal_digits(pid) || !text::is_decimal_digits(counter)) return std::nullopt;
  return static_cast<long>(*text::parse_decimal(pid));
}

}  // namespace

Verifier verifier_for_kind(const std::optional<std::string>& kind) {
  if (kind && *kind == "state") return verify_state_text;
  if (kind && *kind == "json") return verify_json_text;
  if (kind && *kind == "lines") return verify_json_lines_text;
  if (kind && *kind == "history") return verify_history_text;
  return verify_board_text;
}

Result<std::optional<std::string>, std::string> read_store_file(const std::string& folder, const std::string& name) {
  auto checked = check_store_name(name);
  if (!checked.ok()) return err(checked.error());
  const std::string path = platform::join_path(folder, name);
  auto bytes = files().read_file(path, kMaxStoreFileBytes);
  if (!bytes.ok()) {
    if (bytes.error().code == ENOENT) return std::optional<std::string>{};
    return err("VanTrel could not read " + path + ": " + bytes.error().text + ".");
  }
  if (!text::is_valid_utf8(bytes.value()))
    return err(path + " is not text VanTrel can read, so it was left untouched.");
  return std::optional<std::string>(std::move(bytes).value());
}

Result<Unit, std::string> write_store_file(const std::string& folder, const std::string& name,
                                           const std::string& text) {
  auto checked = check_store_name(name);
  if (!checked.ok()) return err(checked.error());
  const std::string path = platform::join_path(folder, name);
  auto prepared = platform::make_dirs(folder);
  if (!prepared.ok()) return err("VanTrel could not prepare " + folder + ": " + prepared.error().text + ".");
  auto opened = files().create_or_truncate(path);
  if (!opened.ok()) return err("VanTrel could not write " + path + ": " + opened.error().text + ".");
  auto written = files().write_all(opened.value(), text.data(), text.size());
  if (!written.ok()) {
    files().close(opened.value());
    return err("VanTrel could not write " + path + ": " + written.error().text + ".");
  }
  auto synced = files().sync(opened.value());
  files().close(opened.value());
  if (!synced.ok()) return err("VanTrel could not make " + path + " durable: " + synced.error().text + ".");
  if (name == kStateFileName) remember_dialog_folder_of_state(text);
  return Unit{};
}

Result<Unit, std::string> remove_store_file(const std::string& folder, const std::string& name) {
  auto checked = check_store_name(name);
  if (!checked.ok()) return err(checked.error());
  const std::string path = platform::join_path(folder, name);
  auto removed = files().remove(path);
  if (!removed.ok() && removed.error().code != ENOENT)
    return err("VanTrel could not remove " + path + ": " + removed.error().text + ".");
  return Unit{};
}

Result<std::vector<std::string>, std::string> list_store_names(const std::string& folder, const std::string& scan) {
  return plain_names(folder, scan);
}

Result<json, std::string> snapshot_store(const std::string& folder) {
  auto names = plain_names(folder, "");
  if (!names.ok()) return err(names.error());
  // Each file's text is moved into the answer as it is read, so the store is never held twice
  // over; its content token is worked out here, where hashing costs a fraction of what the
  // page would pay to hash the text again.
  json rows = json::array();
  for (const auto& name : names.value()) {
    if (name.find(".chatlog-") != std::string::npos) continue;
    auto info = files().stat(platform::join_path(folder, name));
    const std::int64_t modified = info.ok() ? info->mtime_ms : 0;
    auto text = read_store_file(folder, name);
    if (!text.ok() || !text.value()) continue;
    std::string token = content_token(*text.value());
    rows.push_back(
        json::array({name, std::move(*text.value()), modified > 0 ? json(modified) : json(nullptr), std::move(token)}));
  }
  return rows;
}

json append_store_file(const std::string& folder, const std::string& name, const std::string& text,
                       std::uint64_t expected_size) {
  json out = json::object();
  auto failed = [&](const std::string& sentence) {
    out["ok"] = false;
    out["reason"] = "native-write-failed";
    out["survivor"] = name;
    out["message"] = text_value(sentence);
    return out;
  };
  auto checked = check_store_name(name);
  if (!checked.ok()) return failed(checked.error());
  const std::string path = platform::join_path(folder, name);
  auto info = files().stat(path);
  if (!info.ok() || info->type != FileType::Regular || info->size != expected_size) {
    out["ok"] = false;
    out["reason"] = "disk-changed";
    out["survivor"] = name;
    out["size"] = info.ok() ? json(info->size) : json(nullptr);
    return out;
  }
  auto opened = files().open_append(path);
  if (!opened.ok()) return failed("VanTrel could not add to " + path + ": " + opened.error().text + ".");
  // Checked again on the open file: another writer may have come between.
  auto now = files().stat_handle(opened.value());
  if (!now.ok() || now->size != expected_size) {
    files().close(opened.value());
    out["ok"] = false;
    out["reason"] = "disk-changed";
    out["survivor"] = name;
    out["size"] = now.ok() ? json(now->size) : json(nullptr);
    return out;
  }
  auto written = files().write_all(opened.value(), text.data(), text.size());
  auto synced = written.ok() ? files().sync(opened.value()) : written;
  files().close(opened.value());
  if (!written.ok()) return failed("VanTrel could not add to " + path + ": " + written.error().text + ".");
  if (!synced.ok()) return failed("VanTrel could not make " + path + " durable: " + synced.error().text + ".");
  out["ok"] = true;
  out["size"] = expected_size + text.size();
  return out;
}

std::string content_token(const std::string& bytes) {
  return "sha256:" + sha256_hex(bytes) + ":bytes:" + std::to_string(bytes.size());
}

json write_store_atomic(const std::string& folder, const std::string& name, const std::string& text,
                        const std::optional<std::string>& kind, const std::optional<std::vector<std::string>>& expect) {
  json out = json::object();
  out["ok"] = false;
  auto refuse = [&](const std::string& message) {
    out["reason"] = "temp-write-failed";
    out["message"] = text_value(message);
    out["survivor"] = "none";
    return out;
  };
  auto checked = check_store_name(name);
  if (!checked.ok()) return refuse(checked.error());
  auto prepared = platform::make_dirs(folder);
  if (!prepared.ok()) return refuse("VanTrel could not prepare " + folder + ": " + prepared.error().text + ".");

  const std::string path = platform::join_path(folder, name);
  Result<WriteSuccess, WriteFailure> written = WriteSuccess{};
  if (expect) {
    // Asked twice per write (before and after the previous copy is set aside), usually about
    // the same bytes: the answer is kept, and a size no token names needs no hashing at all.
    std::optional<std::pair<std::string, bool>> last;
    auto known = [&](const std::optional<std::string>& bytes) {
      if (!bytes) return true;
      if (last && last->first == *bytes) return last->second;
      const std::string size = ":bytes:" + std::to_string(bytes->size());
      bool found =
          std::any_of(expect->begin(), expect->end(), [&](const std::string& t) { return t.ends_with(size); }) &&
          std::find(expect->begin(), expect->end(), content_token(*bytes)) != expect->end();
      last.emplace(*bytes, found);
      return found;
    };
    auto guarded = replace_file_if_expected(path, text, verifier_for_kind(kind), known);
    if (!guarded.ok()) {
      if (auto* changed = std::get_if<DiskChanged>(&guarded.error())) {
        out["reason"] = "disk-changed";
        out["survivor"] = name;
        const auto& found = changed->found;
        out["token"] = found ? json(content_token(*found)) : json(nullptr);
        out["text"] = found && text::is_valid_utf8(*found) ? json(*found) : json(nullptr);
        return out;
      }
      written = err(std::get<WriteFailure>(std::move(guarded).error()));
    } else {
      written = guarded.value();
    }
  } else {
    written = replace_file_atomically(path, text, verifier_for_kind(kind));
  }
  if (written.ok()) {
    // The dialogs keep the last folder used from the state as written (see dialogs.h).
    if (name == kStateFileName) remember_dialog_folder_of_state(text);
    out["ok"] = true;
    out["survivor"] = name;
    return out;
  }
  if (auto* recovery = std::get_if<RecoveryFailure>(&written.error())) {
    out["reason"] = "unreconcilable";
    out["survivor"] = name;
    out["detail"] = stopped(*recovery);
    return out;
  }
  const auto& step = std::get<StepFailure>(written.error());
  out["reason"] = write_step_reason(step.step);
  out["message"] = text_value(step.error);
  out["survivor"] = survivor_name(step.survivor, name);
  // The full sentence names the files: it goes to the log. The page tells the reason and that
  // the previous board is intact in its own words, so a note comes only where the person must
  // act on a file (the previous copy left under another name).
  const std::string sentence = describe_write_failure(written.error(), "board");
  shell_log().write("store.write", LogOutcome::Degraded, sentence);
  if (step.survivor.kind != Survivor::Kind::Live) out["note"] = text_value(sentence);
  return out;
}

json write_store_splice(const std::string& folder, const std::string& name, const std::string& inserted,
                        const Splice& splice, const std::optional<std::string>& kind,
                        const std::optional<std::vector<std::string>>& expect) {
  auto refuse = [&](const std::string& why) {
    json out = json::object();
    out["ok"] = false;
    out["reason"] = "splice-refused";
    out["survivor"] = name;
    out["message"] = text_value(why);
    return out;
  };
  auto checked = check_store_name(name);
  if (!checked.ok()) return refuse(checked.error());
  if (splice.edits.size() > kMaxSpliceEdits) return refuse("The change to " + name + " has too many parts.");
  // The base is the file itself: while nobody else changed it, the disk holds the copy the page
  // last wrote or read, so no second copy of a board is kept in memory.
  const std::string path = platform::join_path(folder, name);
  auto base = files().read_file(path, kMaxStoreFileBytes);
  if (!base.ok()) return refuse("There is no copy of " + name + " to change in place: " + base.error().text + ".");
  const std::string& was = base.value();
  std::uint64_t from = 0, taken = 0, size = 0;
  for (const auto& e : splice.edits) {
    if (e.at < from || e.at > was.size() || e.cut > was.size() - e.at || e.length > inserted.size() - taken)
      return refuse("The change to " + name + " does not fit the copy on disk.");
    size += (e.at - from) + e.length;
    from = e.at + e.cut;
    taken += e.length;
  }
  size += was.size() - from;
  if (taken != inserted.size()) return refuse("The change to " + name + " does not fit the copy on disk.");
  if (size > kMaxStoreFileBytes) return refuse("The change would make " + name + " larger than a store file may be.");
  if (content_token(was) != splice.base)
    return refuse("The copy of " + name + " on disk is not the one the change was made to.");
  std::string text;
  text.reserve(size);
  from = 0;
  taken = 0;
  for (const auto& e : splice.edits) {
    text.append(was, from, e.at - from).append(inserted, taken, e.length);
    from = e.at + e.cut;
    taken += e.length;
  }
  text.append(was, from, std::string::npos);
  if (content_token(text) != splice.token)
    return refuse("The change to " + name + " does not make the text it was said to make.");
  return write_store_atomic(folder, name, text, kind, expect);
}

json read_store_reconciled(const std::string& folder, const std::string& name, const std::optional<std::string>& kind) {
  json out = json::object();
  out["ok"] = false;
  auto checked = check_store_name(name);
  if (!checked.ok()) {
    out["reason"] = "absent";
    out["detail"] = json::object({{"sentence", checked.error()}});
    return out;
  }
  auto read = read_with_recovery(platform::join_path(folder, name), verifier_for_kind(kind));
  if (read.ok()) {
    out["ok"] = true;
    out["text"] = std::move(read->text);
    out["reconciled"] = reconcile_action_text(read->action);
    out["modified"] = read->modified;
    return out;
  }
  const ReadFailure& failure = read.error();
  if (std::holds_alternative<ReadAbsent>(failure)) {
    out["reason"] = "absent";
  } else if (auto* recovery = std::get_if<RecoveryFailure>(&failure)) {
    out["reason"] = "unreconcilable";
    out["detail"] = stopped(*recovery);
  } else {
    out["reason"] = "not-json";
    out["detail"] = json::object({{"sentence", text_value(describe_read_failure(failure, "board"))}});
  }
  return out;
}

bool process_alive(long pid) {
  if (pid <= 0) return true;
  // EPERM: it runs under another user, which still counts.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::vector<std::string> sweep_store_temps(const std::string& folder, std::int64_t now_ms, const ProcessAlive& alive) {
  std::vector<std::string> swept;
  auto entries = files().list_dir(folder);
  if (!entries.ok()) return swept;
  const long self = static_cast<long>(::getpid());
  for (const auto& entry : entries.value()) {
    if (!text::is_valid_utf8(entry.name) || entry.name.find(kWorkingCopyInfix) == std::string::npos) continue;
    const std::string path = platform::join_path(folder, entry.name);
    auto info = files().stat(path);
    if (!info.ok()) continue;
    // Recovery never reads a working copy back; it only matters to the write that made it, and
    // that write ended with its process.
    std::optional<long> writer = working_copy_writer(entry.name);
    const bool orphaned = writer && *writer != self && !alive(*writer);
    if (!orphaned && now_ms - info->mtime_ms < kTempSweepAgeMs) continue;
    if (files().remove(path).ok()) swept.push_back(entry.name);
  }
  std::sort(swept.begin(), swept.end());
  return swept;
}

}  // namespace vantrel
