/*
 * Holds the table of built-in voices, proves it once, and reports the state of the package they
 * share. The table is expanded into records with their audition clips, and the validity check runs
 * on first use; lookups and the catalogue both refuse to work if it failed. The catalogue then
 * finds one package state, from a running install, the lock, the installed folder or the last
 * failure, and repeats it in each voice's row. Locks are taken in a fixed order: exclusive for
 * recovery, released, then shared for reading.
 */
#include "voice/voice_catalog.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "platform/atomic.h"
#include "platform/files.h"
#include "voice/voice_package_data.h"
#include "voice/voice_package_install.h"
#include "voice/voice_package_verify.h"

namespace vantrel {

namespace fs = platform;

namespace {

struct VoiceRow {
  const char* shortName;
  const char* displayName;
  const char* locale;
  const char* gender;
  std::int32_t speakerId;
};

// Row i is paired with kVoicePreviews[i], so both arrays must be reordered together. Speaker
// numbers run from 0 to 36 and from 42 to 52; a change to them must be matched in
// voice_records_are_valid, or the whole catalogue is refused.
constexpr VoiceRow kVoices[48] = {
    {"af_alloy", "Alloy — U.S. female", "en-US", "female", 0},
    {"af_aoede", "Aoede — U.S. female", "en-US", "female", 1},
    {"af_bella", "Bella — U.S. female", "en-US", "female", 2},
    {"af_heart", "Heart — U.S. female", "en-US", "female", 3},
    {"af_jessica", "Jessica — U.S. female", "en-US", "female", 4},
    {"af_kore", "Kore — U.S. female", "en-US", "female", 5},
    {"af_nicole", "Nicole — U.S. female", "en-US", "female", 6},
    {"af_nova", "Nova — U.S. female", "en-US", "female", 7},
    {"af_river", "River — U.S. female", "en-US", "female", 8},
    {"af_sarah", "Sarah — U.S. female", "en-US", "female", 9},
    {"af_sky", "Sky — U.S. female", "en-US", "female", 10},
    {"am_adam", "Adam — U.S. male", "en-US", "male", 11},
    {"am_echo", "Echo — U.S. male", "en-US", "male", 12},
    {"am_eric", "Eric — U.S. male", "en-US", "male", 13},
    {"am_fenrir", "Fenrir — U.S. male", "en-US", "male", 14},
    {"am_liam", "Liam — U.S. male", "en-US", "male", 15},
    {"am_michael", "Michael — U.S. male", "en-US", "male", 16},
    {"am_onyx", "Onyx — U.S. male", "en-US", "male", 17},
    {"am_puck", "Puck — U.S. male", "en-US", "male", 18},
    {"am_santa", "Santa — U.S. male", "en-US", "male", 19},
    {"bf_alice", "Alice — U.K. female", "en-GB", "female", 20},
    {"bf_emma", "Emma — U.K. female", "en-GB", "female", 21},
    {"bf_isabella", "Isabella — U.K. female", "en-GB", "female", 22},
    {"bf_lily", "Lily — U.K. female", "en-GB", "female", 23},
    {"bm_daniel", "Daniel — U.K. male", "en-GB", "male", 24},
    {"bm_fable", "Fable — U.K. male", "en-GB", "male", 25},
    {"bm_george", "George — U.K. male", "en-GB", "male", 26},
    {"bm_lewis", "Lewis — U.K. male", "en-GB", "male", 27},
    {"ef_dora", "Dora — Spanish female", "es-ES", "female", 28},
    {"em_alex", "Alex — Spanish male", "es-ES", "male", 29},
    {"ff_siwis", "Siwis — French female", "fr-FR", "female", 30},
    {"hf_alpha", "Alpha — Hindi female", "hi-IN", "female", 31},
    {"hf_beta", "Beta — Hindi female", "hi-IN", "female", 32},
    {"hm_omega", "Omega — Hindi male", "hi-IN", "male", 33},
    {"hm_psi", "Psi — Hindi male", "hi-IN", "male", 34},
    {"if_sara", "Sara — Italian female", "it-IT", "female", 35},
    {"im_nicola", "Nicola — Italian male", "it-IT", "male", 36},
    {"pf_dora", "Dora — Portuguese female", "pt-BR", "female", 42},
    {"pm_alex", "Alex — Portuguese male", "pt-BR", "male", 43},
    {"pm_santa", "Santa — Portuguese male", "pt-BR", "male", 44},
    {"zf_xiaobei", "Xiaobei — Mandarin female", "zh-CN", "female", 45},
    {"zf_xiaoni", "Xiaoni — Mandarin female", "zh-CN", "female", 46},
    {"zf_xiaoxiao", "Xiaoxiao — Mandarin female", "zh-CN", "female", 47},
    {"zf_xiaoyi", "Xiaoyi — Mandarin female", "zh-CN", "female", 48},
    {"zm_yunjian", "Yunjian — Mandarin male", "zh-CN", "male", 49},
    {"zm_yunxi", "Yunxi — Mandarin male", "zh-CN", "male", 50},
    {"zm_yunxia", "Yunxia — Mandarin male", "zh-CN", "male", 51},
    {"zm_yunyang", "Yunyang — Mandarin male", "zh-CN", "male", 52},
};

// A locale used in the table but absent here fails the validity check, and with it the lookup of
// all voices.
constexpr const char* kLocales[] = {"en-US", "en-GB", "es-ES", "fr-FR", "hi-IN", "it-IT", "pt-BR", "zh-CN"};
constexpr std::string_view kIdPrefix = "kokoro.multi.v1_0.";

// Accepts digits of either case; the digest comparisons ignore case as well.
bool is_hex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The lower bound of 18 is the length of the prefix itself. Capitals and hyphens are refused here,
// although speech_voice_id_valid lets them through.
bool id_is_well_formed(std::string_view id) {
  if (id.size() < 18 || id.size() > 96 || id.substr(0, kIdPrefix.size()) != kIdPrefix) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'; });
}

// The package's share of every row: the same fields for all 48 voices.
struct PackageFields {
  // One of "not_installed", "ready", "corrupt" or "queued", or the phase of an install.
  std::string state;
  std::optional<std::string> errorCode;
  std::optional<std::uint64_t> installedBytes;
  std::optional<json> progress;
};

// Absent values are written as null rather than left out, so the rows have the same keys in every
// state.
json row_json(const KokoroVoice& v, const PackageFields& p) {
  json r;
  r["id"] = v.id;
  r["packageId"] = kVoicePackageId;
  r["displayName"] = v.displayName;
  r["locale"] = v.locale;
  r["gender"] = v.gender;
  r["style"] = "Kokoro 1.0 neural";
  r["state"] = p.state;
  r["downloadBytes"] = voice_package_data().archive_bytes;
  r["installedBytes"] = p.installedBytes ? json(*p.installedBytes) : json(nullptr);
  r["progress"] = p.progress ? *p.progress : json(nullptr);
  r["errorCode"] = p.errorCode ? json(*p.errorCode) : json(nullptr);
  r["sourceLabel"] = "Sherpa ONNX Kokoro v1.0 — exact verified archive";
  r["licenseSummary"] = "Downloaded package carries Apache-2.0; bundled eSpeak NG data has separate upstream terms";
  r["bundled"] = false;
  r["autoEnabled"] = false;
  r["sharedPackage"] = true;
  json preview;
  preview["available"] = true;
  preview["mediaType"] = "audio/mpeg";
  preview["bytes"] = v.preview.size();
  preview["sha256"] = v.previewSha256;
  r["preview"] = std::move(preview);
  return r;
}

PackageFields installed_package_fields(const std::string& voices) {
  PackageFields p;
  const std::string installed = fs::join_path(voices, kVoicePackageFolder);
  // Any failure to look at the folder counts as not installed, not just its absence.
  if (!fs::files().stat_followed(installed).ok()) {
    p.state = "not_installed";
    return p;
  }
  // A package that fails the proof is "corrupt" with the verifier's code, and its size on disk is
  // still reported.
  auto verified = verify_voice_package_at(voices, true);
  p.state = verified.ok() ? "ready" : "corrupt";
  if (!verified.ok()) p.errorCode = verified.error();
  p.installedBytes = folder_size_no_links(installed);
  return p;
}

}  // namespace

// Stops at the first bad record. Uniqueness comes from the sets: insert reports false for a value
// already there, and ids and short names are lowered first, so two that differ in case alone count
// as duplicates.
bool voice_records_are_valid(const std::vector<KokoroVoice>& voices) {
  std::set<std::string> ids, names;
  std::set<std::int32_t> speakers;
  for (const KokoroVoice& v : voices) {
    if (!id_is_well_formed(v.id) || !ids.insert(text::ascii_lower(v.id)).second ||
        !names.insert(text::ascii_lower(v.shortName)).second)
      return false;
    if (v.speakerId < 0 || v.speakerId > 52 || !speakers.insert(v.speakerId).second) return false;
    // The limit is in bytes, and the long dash in these names takes three of them.
    if (v.displayName.size() > 80 || text::trim(v.displayName).empty()) return false;
    if (std::find(std::begin(kLocales), std::end(kLocales), v.locale) == std::end(kLocales)) return false;
    if (v.gender != "male" && v.gender != "female") return false;
    if (v.preview.empty() || v.preview.size() > 131072 || !is_hex64(v.previewSha256)) return false;
    // The clip is hashed again and compared with its recorded digest, so a clip paired with the
    // wrong row's digest is caught.
    Sha256 sha;
    sha.update(v.preview.data(), v.preview.size());
    if (!text::ascii_iequals(sha.hex(), v.previewSha256)) return false;
  }
  // Builds 0 to 36 and 42 to 52, which is 37 + 11 = 48 numbers. Since duplicates were refused
  // above, equality of the sets also proves that there are exactly 48 records.
  std::set<std::int32_t> wanted;
  for (std::int32_t id = 0; id <= 52; ++id)
    if (id < 37 || id > 41) wanted.insert(id);
  return speakers == wanted;
}

// Built on the first call and unchanged afterwards, so pointers into it stay valid while the
// process runs. The clips are views of the compiled bytes, not copies.
const std::vector<KokoroVoice>& voice_catalog() {
  static const std::vector<KokoroVoice> voices = [] {
    std::vector<KokoroVoice> out;
    for (std::size_t i = 0; i < std::size(kVoices); ++i) {
      const VoiceRow& r = kVoices[i];
      KokoroVoice v;
      v.id = std::string(kIdPrefix) + r.shortName;
      v.shortName = r.shortName;
      v.displayName = r.displayName;
      v.locale = r.locale;
      v.gender = r.gender;
      v.preview = std::string_view(reinterpret_cast<const char*>(kVoicePreviews[i].bytes), kVoicePreviews[i].size);
      v.previewSha256 = kVoicePreviews[i].sha256;
      v.speakerId = r.speakerId;
      out.push_back(std::move(v));
    }
    return out;
  }();
  return voices;
}

VoiceResult<Unit> voice_catalog_status() {
  // The outcome is kept for the process, so the 48 clips are hashed once and a failure is
  // permanent.
  static const bool valid = voice_records_are_valid(voice_catalog());
  if (!valid) return err(std::string("voice_manifest_invalid"));
  return Unit{};
}

// Null means either an unknown id or a failed catalogue check; callers cannot tell which.
const KokoroVoice* find_voice(std::string_view id) {
  if (!voice_catalog_status().ok()) return nullptr;
  for (const KokoroVoice& v : voice_catalog())
    if (v.id == id) return &v;
  return nullptr;
}

VoiceResult<json> build_voice_package_catalog() {
  if (auto status = voice_catalog_status(); !status.ok()) return err(std::move(status.error()));
  auto voices = voice_package_dir();
  if (!voices.ok()) return err(std::move(voices.error()));
  if (!fs::make_dirs(voices.value()).ok()) return err(std::string("voice_package_storage_failed"));
  std::shared_ptr<VoicePackageJob> job = find_voice_package_job();
  std::optional<VoicePackageProgress> progress;
  std::optional<std::string> work;
  // Taken once, so that the decisions below rest on one snapshot even if the job moves on
  // meanwhile.
  if (job) {
    progress = job->stored_progress();
    work = job->work_dir();
  }
  std::optional<PackageLock> shared;
  // Neither lock is tried while a job has a work folder, so the recovery of staging does not run
  // alongside that job.
  if (!work) {
    auto exclusive = try_lock_voice_package(voices.value());
    if (!exclusive.ok()) return err(std::move(exclusive.error()));
    // An empty value means that someone else holds the package; recovery is then skipped, not
    // treated as an error.
    if (exclusive.value()) {
      auto recovered = recover_voice_package_staging(voices.value());
      if (!recovered.ok()) return err(std::move(recovered.error()));
      // Released before the shared lock is tried. Another process may step in between, in which
      // case the shared lock comes back empty and the package is reported busy.
      exclusive.value()->release();
    }
    auto got = try_share_voice_package(voices.value());
    if (!got.ok()) return err(std::move(got.error()));
    shared = std::move(got.value());
  }
  PackageFields fields;
  // A running install's progress wins over what is on disk, so an installed package is not
  // inspected while progress is available.
  if (progress) {
    fields.state = progress->phase;
    fields.errorCode = progress->errorCode;
    fields.progress = voice_package_progress_json(*progress);
  } else if (!work && !shared) {
    // Without a lock or a job the folder may be changing, so it is not read; the answer is
    // "queued" with the busy code.
    fields.state = "queued";
    fields.errorCode = "voice_package_busy";
  } else {
    fields = installed_package_fields(voices.value());
    // A failed install of this process stays on its failure while nothing else is installed.
    if (fields.state != "ready")
      if (std::optional<VoicePackageProgress> failed = last_failed_voice_package_install()) {
        // Replaces the state, code and progress, while installedBytes keeps what was measured. A
        // damaged folder after a failed install thus shows the install's failure along with the
        // folder's size.
        fields.state = failed->phase;
        fields.errorCode = failed->errorCode;
        fields.progress = voice_package_progress_json(*failed);
      }
  }
  json rows = json::array();
  for (const KokoroVoice& v : voice_catalog()) rows.push_back(row_json(v, fields));
  // Held until here so that the package could not be replaced during its verification; the rest of
  // the answer needs no files.
  if (shared) shared->release();
  json answer;
  answer["schemaVersion"] = 2;
  answer["packageId"] = kVoicePackageId;
  answer["voices"] = std::move(rows);
  return answer;
}

}  // namespace vantrel
