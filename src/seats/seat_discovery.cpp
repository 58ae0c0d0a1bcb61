/*
 * Searches known places for the Claude Code, Codex and Cursor programs, then runs short child
 * processes to learn what the programs found say about themselves. discovery_env takes one
 * snapshot of the environment, the find functions take their variables from that snapshot, and
 * resolve_seat_cli adds the probe answers to the hit. Probes go through run_probe, which watches
 * the child's two pipes and its pidfd in one loop under a time limit. A failed probe leaves its
 * field empty and keeps the program, so seat_cli_facts can report it as installed with a null
 * version or sign-in.
 */
#include "seats/seat_discovery.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/json_text.h"
#include "common/text.h"
#include "platform/files.h"
#include "seats/seat_timings.h"

namespace vantrel {

namespace {

// Copied at once, since a later change of the environment may overwrite what getenv points to. A
// variable set to nothing gives an empty string, which the callers tell apart from an unset one.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Case is ignored, so "tool.PS1" matches too. The length check keeps size() - 4 from wrapping
// round on short names.
bool ends_with_ps1(const std::string& path) {
  const std::string name = platform::file_name_of(path);
  return name.size() >= 4 && text::ascii_iequals(std::string_view(name).substr(name.size() - 4), ".ps1");
}

// A candidate: an executable regular file, links followed, not a PowerShell script.
bool acceptable(const std::string& path) { return !ends_with_ps1(path) && platform::is_executable_file(path); }

// Says nothing about the execute bit: a file can be found here and still be turned down by
// acceptable.
bool is_file(const std::string& path) {
  auto info = platform::files().stat_followed(path);
  return info.ok() && info->type == platform::FileType::Regular;
}

// The override as a file: the path itself, or the first of `names` inside the folder it names.
std::optional<std::string> override_candidate(const std::string& value, std::initializer_list<const char*> names) {
  if (value.empty()) return std::nullopt;
  if (is_file(value)) return value;
  if (!platform::is_folder(value)) return std::nullopt;
  for (const char* n : names)
    if (std::string p = platform::join_path(value, n); is_file(p)) return p;
  return std::nullopt;
}

// The first PATH folder holding one of `names` as a file: that file (acceptable or not).
std::optional<std::string> search_path_folders(const std::optional<std::string>& path,
                                               std::initializer_list<const char*> names) {
  if (!path) return std::nullopt;
  std::size_t start = 0;
  // With "<=" the piece after the last colon is handled like the others: "/a:/b" gives 0 to 2,
  // then 3 to 5, and start becomes 6, past the size of 5, which ends the loop.
  while (start <= path->size()) {
    std::size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    const std::string folder = path->substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the app's working folder: never a place to find a program in.
    if (folder.empty()) continue;
    for (const char* n : names)
      if (std::string p = platform::join_path(folder, n); is_file(p)) return p;
  }
  return std::nullopt;
}

// Both paths start out the same; version and sign-in stay empty until resolve_seat_cli has run its
// probes.
CliResolution found(std::string path, const char* source) { return {path, path, source, std::nullopt, std::nullopt}; }

// Another executable besides codex in a desktop-install folder marks the install that carries
// its helpers: that one is preferred.
bool folder_has_other_program(const std::string& folder) {
  auto entries = platform::files().list_dir(folder);
  if (!entries.ok()) return false;
  for (const platform::DirEntry& e : entries.value())
    if (e.name != "codex" && platform::is_executable_file(platform::join_path(folder, e.name))) return true;
  return false;
}

// Narrows in steps: the folders under bin that hold a codex file, of those the ones with a second
// executable, and of these the newest by version.
std::optional<std::string> desktop_install_codex(const DiscoveryEnv& env) {
  if (!env.data_home) return std::nullopt;
  const std::string bin = platform::join_path(*env.data_home, "OpenAI/Codex/bin");
  auto entries = platform::files().list_dir(bin);
  if (!entries.ok()) return std::nullopt;
  std::vector<std::string> candidates;
  for (const platform::DirEntry& e : entries.value()) {
    const std::string folder = platform::join_path(bin, e.name);
    if (is_file(platform::join_path(folder, "codex"))) candidates.push_back(folder);
  }
  if (candidates.empty()) return std::nullopt;
  std::vector<std::string> pool;
  for (const std::string& c : candidates)
    if (folder_has_other_program(c)) pool.push_back(c);
  // When no install carries helpers, all of them stay in the running.
  if (pool.empty()) pool = candidates;
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> keyed;
  for (const std::string& folder : pool) {
    std::vector<std::uint64_t> key;
    // A lone folder wins without a probe, so no process is started for it. With two or more, a
    // failed probe leaves an empty key, which sorts below every key that has numbers.
    if (pool.size() >= 2)
      if (auto v = probe_cli_version(platform::join_path(folder, "codex"))) key = version_key(*v);
    keyed.emplace_back(folder, std::move(key));
  }
  return platform::join_path(keyed[newest_codex_folder(keyed)].first, "codex");
}

// Paths compared a component at a time, as folders are.
bool path_less_or_equal(const std::string& a, const std::string& b) {
  // As plain text "/x/a-b" sorts before "/x/a/b", because "-" is a lower byte than "/". By
  // components "a" comes before "a-b", so the order is the other way round.
  auto parts = [](const std::string& p) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= p.size()) {
      std::size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      // Empty components are dropped, so "/a//b" and "/a/b" compare as equal.
      if (end > start) out.push_back(p.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  return !(parts(b) < parts(a));
}

// The probe's answer: its output when it wrote any, else its errors, as valid text.
std::string probe_text(const ProbeOutput& p) { return text::lossy_utf8(p.out.empty() ? p.err : p.out); }

}  // namespace

DiscoveryEnv discovery_env() {
  DiscoveryEnv e;
  e.claude_override = env_value("VANTREL_CLAUDE_CLI");
  e.codex_override = env_value("VANTREL_CODEX_CLI");
  e.cursor_override = env_value("VANTREL_CURSOR_CLI");
  e.home = env_value("HOME");
  e.npm_prefix = env_value("NPM_CONFIG_PREFIX");
  // An empty XDG_DATA_HOME counts as unset and the folder under HOME is used.
  if (auto x = env_value("XDG_DATA_HOME"); x && !x->empty())
    e.data_home = x;
  else if (e.home)
    e.data_home = platform::join_path(*e.home, ".local/share");
  e.path = env_value("PATH");
  return e;
}

std::optional<CliResolution> find_claude_cli(const DiscoveryEnv& env) {
  // An override that leads to no acceptable file does not end the search: the usual places are
  // tried next.
  if (env.claude_override)
    if (auto p = override_candidate(*env.claude_override, {"claude"}); p && acceptable(*p))
      return found(*p, "override");
  if (env.home)
    if (std::string p = platform::join_path(*env.home, ".local/bin/claude"); acceptable(p))
      return found(p, "native-install");
  if (env.npm_prefix && !env.npm_prefix->empty())
    if (std::string p = platform::join_path(*env.npm_prefix, "bin/claude"); acceptable(p))
      return found(p, "npm-global");
  // Only the first hit on PATH counts: one that is not usable means not installed.
  if (auto p = search_path_folders(env.path, {"claude"}); p && acceptable(*p)) return found(*p, "PATH");
  return std::nullopt;
}

std::optional<CliResolution> find_codex_cli(const DiscoveryEnv& env) {
  if (env.codex_override)
    if (auto p = override_candidate(*env.codex_override, {"codex"}); p && acceptable(*p)) return found(*p, "override");
  if (auto p = desktop_install_codex(env); p && acceptable(*p)) return found(*p, "desktop-install");
  if (auto p = search_path_folders(env.path, {"codex"}); p && acceptable(*p)) return found(*p, "PATH");
  return std::nullopt;
}

std::optional<CliResolution> resolve_seat_cli(SeatKind kind) {
  const DiscoveryEnv env = discovery_env();
  std::optional<CliResolution> r = kind == SeatKind::Claude ? find_claude_cli(env) : find_codex_cli(env);
  if (!r) return r;
  // The probes run one after the other, so for Claude Code the caller may wait for two time limits
  // in a row.
  r->version = probe_cli_version(r->launch_path);
  if (kind == SeatKind::Claude) r->signed_in = probe_claude_signed_in(r->launch_path);
  return r;
}

std::optional<CursorCli> find_cursor_cli(const DiscoveryEnv& env) {
  if (env.cursor_override)
    if (auto p = override_candidate(*env.cursor_override, {"cursor-agent"}); p && acceptable(*p))
      return CursorCli{*p, "override"};
  if (auto p = search_path_folders(env.path, {"cursor-agent"}); p && acceptable(*p)) return CursorCli{*p, "PATH"};
  return std::nullopt;
}

// Every way of not finding a usable version folder ends in the same answer: the given path with no
// extra arguments.
NodeEntry resolve_cursor_node_entry(const std::string& cli_path) {
  const NodeEntry itself{cli_path, {}};
  const std::string versions = platform::join_path(platform::parent_of(cli_path), "versions");
  auto entries = platform::files().list_dir(versions);
  if (!entries.ok()) return itself;
  std::optional<std::pair<std::uint64_t, std::string>> best;
  for (const platform::DirEntry& e : entries.value()) {
    if (e.type != platform::FileType::Directory) continue;  // a link is never a version folder
    // A name without "-" is taken whole, since substr accepts npos as "to the end".
    const std::string date = e.name.substr(0, e.name.find('-'));
    std::vector<std::uint64_t> parts;
    bool usable = true;
    std::size_t start = 0;
    while (usable && start <= date.size()) {
      std::size_t end = date.find('.', start);
      if (end == std::string::npos) end = date.size();
      auto n = text::parse_decimal(std::string_view(date).substr(start, end - start));
      // The 32-bit bound keeps the key below from overflowing 64 bits when the first part is
      // multiplied by 10000. The test of n comes first, so date[start] is looked at only for a
      // part that parsed.
      usable = n && *n <= 0xFFFFFFFFull && date[start] != '+';
      if (usable) parts.push_back(*n);
      start = end + 1;
    }
    if (!usable || parts.size() != 3 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) continue;
    // "2025.9.18-x" gives 20250918 and "2025.10.2-y" gives 20251002, so October wins although
    // "2025.9" is the greater text. On equal dates the folder listed first stays.
    const std::uint64_t key = parts[0] * 10000 + parts[1] * 100 + parts[2];
    if (!best || key > best->first) best = {key, e.name};
  }
  if (!best) return itself;
  const std::string folder = platform::join_path(versions, best->second);
  const std::string node = platform::join_path(folder, "node"), index = platform::join_path(folder, "index.js");
  // Only the newest folder is looked at: if it lacks either file, no older one is tried.
  if (is_file(node) && is_file(index)) return {node, {index}};
  return itself;
}

std::optional<ProbeOutput> run_probe_command(const std::string& program, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit, std::size_t cap) {
  auto out = run_probe({program, args, "", limit, cap, nullptr});
  if (!out.ok()) return std::nullopt;
  return std::move(out).value();
}

Result<ProbeOutput, platform::SpawnFailure> run_probe(const ProbeRequest& request) {
  const std::size_t cap = request.cap;
  // The local shared_ptr keeps the group alive until the probe is over.
  std::shared_ptr<platform::ChildGroup> group = request.group ? request.group : seat_child_group();
  if (!group) return err(platform::SpawnFailure{"the group of child processes is missing", ECHILD});
  platform::SpawnRequest req;
  req.program = request.program;
  req.args = request.args;
  req.cwd = request.cwd;
  req.null_stdin = true;
  auto started = group->spawn(req);
  if (!started.ok()) return err(std::move(started).error());
  platform::Child child = std::move(started).value();
  const auto begun = platform::now();
  const auto limit_at = begun + request.limit;
  // Empty while the program runs, set when it exits or is killed. A process it started may hold
  // the pipes open after it, so their end cannot be waited for without a limit.
  std::optional<platform::Instant> stop_reading_at;
  ProbeOutput out;
  int fds[2] = {child.stdout_fd, child.stderr_fd};
  std::string* into[2] = {&out.out, &out.err};
  bool exited = false;
  char buf[4096];
  for (;;) {
    const auto now = platform::now();
    if (!exited && now >= limit_at) {
      // The program and everything it started; its pipes are read a little longer at most.
      platform::end_child(child, now + seat_timings().end_wait);
      out.timed_out = true;
      exited = true;
      // The clock is read again because ending the child may have taken up to end_wait since
      // `now`.
      stop_reading_at = platform::now() + seat_timings().probe_drain;
    }
    if (!exited && child_exited(child)) {
      exited = true;
      stop_reading_at = platform::now() + seat_timings().probe_drain;
    }
    // Closed pipes alone do not end the loop: a program can close its output and go on running,
    // and its exit code is still wanted.
    if (fds[0] < 0 && fds[1] < 0 && exited) break;
    if (stop_reading_at && platform::now() >= *stop_reading_at) break;
    const auto until = stop_reading_at ? *stop_reading_at : limit_at;
    // Can be negative once the deadline has passed. The clamp turns -5 into 0, and 3000 into 250,
    // so the checks above run at least about four times a second.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - platform::now()).count();
    // poll skips negative descriptors, which takes closed pipes out. The pidfd of an exited child
    // stays readable and would make each poll return at once, so it is taken out as well.
    pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {exited ? -1 : child.pidfd, POLLIN, 0}};
    ::poll(p, 3, static_cast<int>(std::clamp<long long>(wait, 0, 250)));
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !p[i].revents) continue;
      auto n = platform::read_descriptor(fds[i], buf, sizeof buf);
      // A read error closes the stream just as its end does; what was read before is kept.
      if (!n.ok() || n.value() == 0) {
        platform::close_descriptor(fds[i]);
        fds[i] = -1;
        continue;
      }
      // Reading goes on past the cap, or the program could block on a full pipe and never exit.
      // With a cap of 4096 and 4000 bytes kept, a read of 500 adds 96 and drops the rest.
      const std::size_t room = cap > into[i]->size() ? cap - into[i]->size() : 0;
      into[i]->append(buf, std::min(room, n.value()));
    }
  }
  for (int fd : fds) platform::close_descriptor(fd);
  if (!out.timed_out) {
    const std::optional<int> status = wait_child(child, platform::now() + seat_timings().end_wait);
    // Death by a signal, or a status that does not arrive in time, counts as not succeeded.
    out.succeeded = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
  platform::end_child(child, platform::now() + seat_timings().end_wait);
  return out;
}

std::optional<std::string> version_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    std::string out;
    std::size_t chars = 0;
    // The limit counts characters, not bytes, and i moves by the decoded length, so a multi-byte
    // character is never cut in half. Control characters are skipped without being counted.
    for (std::size_t i = 0; i < line.size() && chars < kVersionMaxChars;) {
      const text::Decoded d = text::decode_one(line.substr(i));
      const char32_t cp = d.cp < 0 ? text::kReplacement : static_cast<char32_t>(d.cp);
      i += d.len;
      if (text::is_control(cp)) continue;
      text::append_utf8(out, cp);
      ++chars;
    }
    // The first line that is not blank decides: if nothing of it is left, later lines are not
    // tried.
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> probe_cli_version(const std::string& program) {
  auto p = run_probe_command(program, {"--version"}, seat_timings().probe, kVersionProbeBytes);
  // Text printed by a program that failed is not taken for a version.
  if (!p || p->timed_out || !p->succeeded) return std::nullopt;
  return version_line(probe_text(*p));
}

std::optional<bool> probe_claude_signed_in(const std::string& program) {
  auto p = run_probe_command(program, {"auth", "status"}, seat_timings().probe, kSignInProbeBytes);
  if (!p || p->timed_out) return std::nullopt;
  auto parsed = parse_json(probe_text(*p));
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("loggedIn");
  if (it == parsed->end() || !it->is_boolean()) return std::nullopt;
  // A non-zero exit turns a claimed sign-in into false but does not make the answer unknown.
  // Nothing is returned only when the probe did not finish or its JSON lacks a boolean "loggedIn".
  return it->get<bool>() && p->succeeded;
}

std::vector<std::uint64_t> version_key(std::string_view text) {
  auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!in_run(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && in_run(text[end])) ++end;
    const std::string_view run = text.substr(i, end - i);
    i = end;
    // "v2 build 1.10" gives {1, 10}: the run "2" has no dot and is passed over.
    if (run.find('.') == std::string_view::npos || run[0] == '.') continue;
    std::vector<std::uint64_t> key;
    std::size_t start = 0;
    while (start <= run.size()) {
      std::size_t dot = run.find('.', start);
      if (dot == std::string_view::npos) dot = run.size();
      // A part that does not parse is left out, and the rest of the key stands.
      if (auto n = text::parse_decimal(run.substr(start, dot - start))) key.push_back(*n);
      start = dot + 1;
    }
    return key;
  }
  return {};
}

// The list must not be empty, since the answer is used as an index and 0 is returned even then.
// Keys compare number by number, so {0, 46} beats {0, 9}, and {0, 46, 1} beats {0, 46}.
std::size_t newest_codex_folder(const std::vector<std::pair<std::string, std::vector<std::uint64_t>>>& folders) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < folders.size(); ++i) {
    const auto& [path, key] = folders[i];
    const auto& [best_path, best_key] = folders[best];
    if (best_key < key || (best_key == key && path_less_or_equal(best_path, path))) best = i;
  }
  return best;
}

json seat_cli_facts(const std::optional<CliResolution>& found) {
  json out = json::object();
  out["installed"] = found.has_value();
  if (!found) return out;
  // A path is raw bytes and need not be UTF-8, which the JSON library demands when it writes the
  // text out.
  out["path"] = text::lossy_utf8(found->found_path);
  out["source"] = found->source;
  out["version"] = found->version ? json(*found->version) : json(nullptr);
  out["signedIn"] = found->signed_in ? json(*found->signed_in) : json(nullptr);
  return out;
}

}  // namespace vantrel
