/*
 * Proves that a language folder holds exactly the catalogued files with the right sizes and
 * digests, and remembers the outcome in memory. Checks run from cheap to costly: folder, file map,
 * stamps, then hashing, with a second stamp per file to catch changes made meanwhile. Verdicts sit
 * in one mutex-guarded registry, and both the recent-proof test and the quick check compare them
 * with fresh stamps, so a changed file voids a verdict without any notification. Recovery uses the
 * same full proof to choose between the installed folder and set-aside copies. The proof and
 * recovery functions take no package lock themselves.
 */
#include "voice/dictation_models.h"

#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "common/text.h"
#include "host/runtime_home.h"
#include "platform/atomic.h"
#include "platform/file_lock.h"
#include "voice/dictation.h"

namespace vantrel {

namespace fs = platform;

namespace {

constexpr std::size_t kHashBlock = 262144;

// Null means the platform clock; atomic because a test may swap it while another thread reads the
// time.
std::atomic<fs::Instant (*)()> g_clock{nullptr};
fs::Instant model_now() {
  auto c = g_clock.load();
  return c ? c() : fs::now();
}

// One verdict per language: the stamps a full proof saw, when it ended, and its failure if any.
struct Verdict {
  std::string id;
  // Kept in catalogue order with the on-disk spelling, so a renamed entry also counts as a change.
  ModelStamps stamps;
  fs::Instant at;
  // Empty for a proof that succeeded.
  std::optional<std::string> failure;
};
// Guards g_registry. It is held only for the lookup or edit, not while files are read.
std::mutex g_registry_mu;
std::vector<Verdict> g_registry;

// Erasing and adding under one lock keeps a single verdict per language, so a new failure replaces
// an older success and the reverse.
void put_verdict(Verdict v) {
  std::lock_guard<std::mutex> lock(g_registry_mu);
  std::erase_if(g_registry, [&](const Verdict& e) { return e.id == v.id; });
  g_registry.push_back(std::move(v));
}

// Answers a copy, so the caller can compare it with the disk after the lock is gone.
std::optional<Verdict> verdict_of(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_registry_mu);
  for (const Verdict& v : g_registry)
    if (v.id == id) return v;
  return std::nullopt;
}

// The folder itself: present, a folder, not a link.
Result<Unit, std::string> folder_check(const std::string& folder) {
  auto info = fs::files().stat(folder);
  if (!info.ok()) return err(std::string(kNotInstalled));
  if (info->type != fs::FileType::Directory)
    return err(std::string("model-integrity: the model directory is not a safe local directory"));
  return Unit{};
}

// The folder holds exactly the four catalogue names (compared without ASCII case) and nothing
// else. Answers each catalogue name's entry as it is written on disk.
Result<std::map<std::string, std::string>, std::string> exact_file_map(const DictationLanguage& l,
                                                                       const std::string& folder) {
  std::set<std::string> expected;
  for (const ModelArtifact& f : l.files) expected.insert(text::ascii_lower(f.name));
  auto entries = fs::files().list_dir(folder);
  if (!entries.ok()) return err(std::string("model-integrity: the model directory could not be inspected"));
  std::map<std::string, std::string> seen;
  for (const fs::DirEntry& e : entries.value()) {
    auto info = fs::files().stat(fs::join_path(folder, e.name));
    if (!info.ok()) return err(std::string("model-integrity: a model artifact could not be inspected"));
    const std::string lower = text::ascii_lower(text::lossy_utf8(e.name));
    // Links are refused so that the proof covers files in this folder and not something elsewhere.
    // The last test catches two entries differing only in case, such as "Tokens.txt" beside
    // "tokens.txt".
    if (info->type == fs::FileType::Directory || info->type == fs::FileType::Link || !expected.count(lower) ||
        seen.count(lower))
      return err(std::string("model-integrity: the model package file map is not exact"));
    seen.emplace(lower, e.name);
  }
  // Each entry seen is expected and unique, so equal counts mean equal sets; three of four files
  // end here.
  if (seen.size() != expected.size())
    return err(std::string("model-integrity: the model package file map is incomplete"));
  return seen;
}

Result<ModelFileStamp, std::string> stamp_file(const ModelArtifact& f, const std::string& folder,
                                               const std::string& on_disk) {
  auto st = fs::files().stamp(fs::join_path(folder, on_disk));
  if (!st.ok()) return err("model-missing: " + f.name + " is not downloaded");
  if (st->type != fs::FileType::Regular) return err("model-integrity: " + f.name + " is not a safe regular file");
  if (st->size != f.size)
    return err("model-integrity: " + f.name + " has " + std::to_string(st->size) + " bytes; expected " +
               std::to_string(f.size));
  return ModelFileStamp{on_disk, st.value()};
}

// Streams the file through one 256 KiB buffer, so memory use does not grow with the model. With
// full reads, 600000 bytes arrive as 262144, 262144 and 75712, then a zero read ends the loop.
Result<std::string, std::string> hash_file(const std::string& path) {
  auto h = fs::open_for_reading(path, fs::FinalLink::Refused);
  if (!h.ok()) return err(std::string("model-integrity: a model artifact could not be read"));
  Sha256 sha;
  std::vector<char> buf(kHashBlock);
  for (;;) {
    auto n = h->read(buf.data(), buf.size());
    if (!n.ok()) return err(std::string("model-integrity: a model artifact could not be verified"));
    if (n.value() == 0) break;
    sha.update(buf.data(), n.value());
  }
  return sha.hex();
}

// Accepts prefix, digits, dash, digits. With folder "en" and middle ".install-",
// "en.install-412-3" leaves "412-3", which splits into "412" and "3". "en.install-412-3-1" fails
// because the part after the first dash, "3-1", is not all digits. The strict form matters because
// recovery deletes what matches.
bool name_matches(const DictationLanguage& l, const std::string& name, const char* middle) {
  const std::string prefix = l.folder + middle;
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos) return false;
  return text::is_decimal_digits(rest.substr(0, dash)) && text::is_decimal_digits(rest.substr(dash + 1));
}

}  // namespace

Result<std::string, std::string> local_app_data_dir() {
  std::optional<BaseFolder> base = default_base_folder();
  if (!base)
    return err(
        std::string("Vantrel cannot find the local application data directory, so voice storage is unavailable."));
  return fs::join_path(base->path, kAppIdentifier);
}

Result<std::string, std::string> local_model_dir() {
  auto root = local_app_data_dir();
  if (!root.ok()) return root;
  const std::string models = fs::join_path(root.value(), kModelsFolder);
  if (auto made = fs::make_dirs(models); !made.ok())
    return err("could not create the local model directory: " + made.error().text);
  // Checked again after creation, since the name may belong to something other than a plain
  // folder.
  auto info = fs::files().stat(models);
  if (!info.ok()) return err(std::string("model-storage: the local model directory is unavailable"));
  if (info->type != fs::FileType::Directory)
    return err(std::string("model-storage: refusing an unsafe local model directory"));
  return models;
}

// Goes through local_model_dir, so even asking for the path creates the models folder when it is
// absent.
Result<std::string, std::string> dictation_language_folder(const DictationLanguage& l) {
  auto models = local_model_dir();
  if (!models.ok()) return models;
  return fs::join_path(models.value(), l.folder);
}

// Gives up its own lock first, then empties the source so that only one object closes the
// descriptor. Without the self check, a self-move would drop the lock.
PackageLock& PackageLock::operator=(PackageLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

// Can be called repeatedly, as the destructor calls it too. The explicit unlock matters because a
// flock belongs to the open file description: a duplicated descriptor would otherwise keep it
// alive after this close.
void PackageLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  fs::close_descriptor(fd_);
  fd_ = -1;
}

// Tries once and does not wait. The descriptor is wrapped before the attempt, so a refused lock
// still closes it on return.
Result<PackageLock, std::string> lock_dictation_package(const std::string& models, LockMode mode) {
  auto fd = fs::open_lock_file(fs::join_path(models, kDictationLockFile));
  if (!fd.ok()) return err(std::string("model-storage: the dictation package lock could not be opened"));
  PackageLock lock(fd.value());
  const fs::LockResult r =
      mode == LockMode::Exclusive ? fs::try_lock_exclusive(fd.value()) : fs::try_lock_shared(fd.value());
  if (r.attempt != fs::LockAttempt::Taken) return err(std::string(kPackageBusy));
  return lock;
}

Result<ModelStamps, std::string> stamp_dictation_model(const DictationLanguage& l, const std::string& folder) {
  if (auto ok = folder_check(folder); !ok.ok()) return err(ok.error());
  auto map = exact_file_map(l, folder);
  if (!map.ok()) return err(map.error());
  ModelStamps out;
  for (const ModelArtifact& f : l.files) {
    // at() cannot throw here: the exact map has an entry for each lower-cased catalogue name.
    auto s = stamp_file(f, folder, map.value().at(text::ascii_lower(f.name)));
    if (!s.ok()) return err(s.error());
    out.push_back(std::move(s.value()));
  }
  return out;
}

// Stamps all files, then hashes and stamps each again. A digest counts only if the stamps on both
// sides of the read are equal; otherwise the file may have been altered after part of it was
// hashed. Stops at the first failure.
Result<ModelStamps, std::string> verify_dictation_model(const DictationLanguage& l, const std::string& folder) {
  auto first = stamp_dictation_model(l, folder);
  if (!first.ok()) return first;
  ModelStamps out;
  for (std::size_t i = 0; i < l.files.size(); ++i) {
    const ModelArtifact& f = l.files[i];
    const ModelFileStamp& before = first.value()[i];
    auto digest = hash_file(fs::join_path(folder, before.name));
    if (!digest.ok()) return err(digest.error());
    if (!text::ascii_iequals(digest.value(), f.sha256))
      return err("model-integrity: " + f.name + " failed SHA-256 verification");
    auto after = stamp_file(f, folder, before.name);
    if (!after.ok()) return err(after.error());
    if (!(after.value() == before)) return err("model-integrity: " + f.name + " changed while it was being verified");
    out.push_back(std::move(after.value()));
  }
  return out;
}

void record_verified_model(const DictationLanguage& l, ModelStamps stamps) {
  put_verdict({l.id, std::move(stamps), model_now(), std::nullopt});
}

// The inner scope drops the registry mutex before the recogniser is released, so the two steps do
// not nest locks.
void forget_verified_model(const DictationLanguage& l) {
  {
    std::lock_guard<std::mutex> lock(g_registry_mu);
    std::erase_if(g_registry, [&](const Verdict& e) { return e.id == l.id; });
  }
  clear_cached_recognizer(l.id);
}

// Cheapest tests come first, and the disk is read only for a fresh success. A proof made at 1000 s
// still counts at 1300 s but not at 1301 s, and using it does not renew its time. A remembered
// failure answers false, so dictation_model_dir proves again.
bool recently_verified(const DictationLanguage& l) {
  std::optional<Verdict> v = verdict_of(l.id);
  if (!v || v->failure || model_now() - v->at > kTrustWindow) return false;
  auto folder = dictation_language_folder(l);
  if (!folder.ok()) return false;
  auto now = stamp_dictation_model(l, folder.value());
  return now.ok() && now.value() == v->stamps;
}

// If the files cannot even be stamped after a failure, for example because one is missing, no
// verdict is written; the quick check then meets that same kind of failure through its own
// stamping.
Result<std::string, std::string> verify_and_record_model(const DictationLanguage& l) {
  auto folder = dictation_language_folder(l);
  if (!folder.ok()) return folder;
  auto stamps = verify_dictation_model(l, folder.value());
  if (!stamps.ok()) {
    // A proof that failed on files still there is remembered with their stamps, so the quick
    // check answers the same failure until the files change.
    if (auto seen = stamp_dictation_model(l, folder.value()); seen.ok())
      put_verdict({l.id, std::move(seen.value()), model_now(), stamps.error()});
    return err(stamps.error());
  }
  record_verified_model(l, std::move(stamps.value()));
  return folder;
}

Result<std::string, std::string> dictation_model_dir(const DictationLanguage& l) {
  if (recently_verified(l)) return dictation_language_folder(l);
  return verify_and_record_model(l);
}

// Kind starts as Failed, so the early returns only need to fill in the sentence. A verdict counts,
// good or bad, only while its stamps equal the current ones.
QuickCheck last_proof_check(const DictationLanguage& l) {
  QuickCheck q;
  auto folder = dictation_language_folder(l);
  if (!folder.ok()) {
    q.sentence = folder.error();
    return q;
  }
  auto stamps = stamp_dictation_model(l, folder.value());
  if (!stamps.ok()) {
    q.sentence = stamps.error();
    return q;
  }
  std::optional<Verdict> v = verdict_of(l.id);
  if (v && v->stamps == stamps.value()) {
    if (v->failure) {
      q.sentence = *v->failure;
      return q;
    }
    q.kind = QuickCheck::Kind::Proven;
  } else {
    q.kind = QuickCheck::Kind::Unproven;
  }
  q.folder = folder.value();
  return q;
}

bool is_working_folder_name(const DictationLanguage& l, const std::string& name) {
  return name_matches(l, name, ".install-");
}
bool is_rollback_folder_name(const DictationLanguage& l, const std::string& name) {
  return name_matches(l, name, ".replaced-");
}

// Deletes working folders at once, then keeps the installed folder if it passes a full proof, else
// restores the first rollback that does. The process number in a name is not examined, so a folder
// another window is still filling would go too: the caller must hold the exclusive lock.
Result<Unit, std::string> recover_dictation_staging(const DictationLanguage& l, const std::string& models) {
  auto entries = fs::files().list_dir(models);
  if (!entries.ok()) return err(std::string("model-storage: local model storage could not be inspected"));
  std::vector<std::string> rollbacks;
  for (const fs::DirEntry& e : entries.value()) {
    if (is_working_folder_name(l, e.name))
      remove_path_quietly(fs::join_path(models, e.name));
    else if (is_rollback_folder_name(l, e.name))
      rollbacks.push_back(e.name);
  }
  // Text order makes the choice independent of how the disk lists the entries.
  std::sort(rollbacks.begin(), rollbacks.end());
  const std::string folder = fs::join_path(models, l.folder);
  const bool present = fs::files().stat_followed(folder).ok();
  if (!(present && verify_dictation_model(l, folder).ok())) {
    for (const std::string& name : rollbacks) {
      const std::string from = fs::join_path(models, name);
      if (!verify_dictation_model(l, from).ok()) continue;
      // The unproven folder must go first, since a rename cannot replace a folder that has
      // contents. It is removed only once a proven replacement is in hand.
      if (fs::files().stat_followed(folder).ok()) remove_path_quietly(folder);
      if (!fs::files().rename(from, folder).ok())
        return err(std::string("model-storage: verified rollback recovery failed"));
      (void)fs::files().sync_dir(models);
      // The old verdict and any loaded recogniser belong to the folder just replaced.
      forget_verified_model(l);
      break;
    }
  }
  for (const std::string& name : rollbacks) {
    const std::string path = fs::join_path(models, name);
    // The restored rollback no longer exists under its old name and is skipped; the others are
    // deleted, proven or not.
    if (fs::files().stat(path).ok()) remove_path_quietly(path);
  }
  return Unit{};
}

void remove_path_quietly(const std::string& path) {
  auto info = fs::files().stat(path);
  if (!info.ok()) return;
  if (info->type == fs::FileType::Link) {
    // A link that cannot be removed as a file is tried as a folder entry. Returning before the
    // tree removal keeps the target's contents untouched.
    if (!fs::files().remove(path).ok()) (void)fs::files().remove_dir(path);
    return;
  }
  (void)fs::remove_tree(path);
}

void set_model_clock_for_tests(fs::Instant (*clock)()) { g_clock.store(clock); }

}  // namespace vantrel
