/*
 * Holds the facts an install is checked against and hands them out as one shared record. The first
 * call of voice_package_data builds it from the compiled constants, lets a test build lay a
 * fixture over it, and composes the notice from the address and digest that result. Replacing the
 * data adds a new record and raises a generation number, so references taken earlier keep reading
 * the old facts. One mutex guards the list, the current pointer and the number.
 */
#include "voice/voice_package_data.h"

#include <cstdlib>
#include <list>
#include <mutex>

#include "common/json_read.h"
#include "platform/files.h"
#include "voice/voice_published.h"

namespace vantrel {

namespace {

// Leaves notice_text empty: with_notice fills it once the final address and digest are known.
VoicePackageData compiled_data() {
  VoicePackageData d;
  d.source_url = std::string(kPublishedSourceUrl);
  d.archive_bytes = kPublishedArchiveBytes;
  d.archive_sha256 = std::string(kPublishedArchiveSha256);
  d.expanded_bytes = kPublishedExpandedBytes;
  d.file_count = kPublishedFileCount;
  for (const PublishedFolderCount& f : kPublishedFolderCounts) d.folder_counts.emplace_back(f.folder, f.files);
  for (const PublishedFile& f : kPublishedFiles)
    d.pinned.push_back({std::string(f.relativePath), f.bytes, std::string(f.sha256)});
  return d;
}

#ifdef VANTREL_TEST_BUILD
// The fixture package of the test data file over the compiled one.
void apply_test_package(VoicePackageData& d) {
  const char* file = std::getenv("VANTREL_TEST_VOICE_DATA");
  if (!file || !*file) return;
  auto text = platform::files().read_file(file, 1 << 20);
  if (!text.ok()) return;
  std::optional<json> j = parse_json_capped(text.value());
  if (!j || !j->is_object() || !j->contains("voicePackage") || !(*j)["voicePackage"].is_object()) return;
  const json& p = (*j)["voicePackage"];
  // The object is parsed whole before d is touched, so a bad field leaves the compiled facts in
  // force and never a mixture of the two.
  if (auto parsed = voice_package_data_from_json(p)) d = std::move(*parsed);
}
#endif

}  // namespace

std::optional<VoicePackageData> voice_package_data_from_json(const json& p) {
  if (!p.is_object()) return std::nullopt;
  const auto text = [&](const char* k) { return p.contains(k) && p[k].is_string(); };
  // Accepts 0 and 5 but not -1 or 5.0; without the sign check a negative number read as uint64
  // would turn into a huge count.
  const auto whole = [](const json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  };
  const auto count = [&](const char* k) { return p.contains(k) && whole(p[k]); };
  // These five keys are required; the two lists below may be absent, which leaves them empty.
  if (!text("address") || !count("bytes") || !text("sha256") || !count("expandedBytes") || !count("fileCount"))
    return std::nullopt;
  VoicePackageData d;
  d.source_url = p["address"].get<std::string>();
  d.archive_bytes = p["bytes"].get<std::uint64_t>();
  d.archive_sha256 = p["sha256"].get<std::string>();
  d.expanded_bytes = p["expandedBytes"].get<std::uint64_t>();
  d.file_count = p["fileCount"].get<std::uint64_t>();
  if (auto f = p.find("folderFileCounts"); f != p.end() && f->is_object())
    for (const auto& [folder, n] : f->items())
      if (whole(n)) d.folder_counts.emplace_back(folder, n.get<std::uint64_t>());
  if (auto f = p.find("filesPublishedAlone"); f != p.end() && f->is_array())
    for (const json& one : *f) {
      // One malformed entry rejects the whole object, so a pinned file is not dropped unnoticed.
      if (!one.is_object() || !one.contains("relativePath") || !one["relativePath"].is_string() ||
          !one.contains("bytes") || !whole(one["bytes"]) || !one.contains("sha256") || !one["sha256"].is_string())
        return std::nullopt;
      d.pinned.push_back({one["relativePath"].get<std::string>(), one["bytes"].get<std::uint64_t>(),
                          one["sha256"].get<std::string>()});
    }
  return d;
}

std::string compose_voice_package_notice(const std::string& source_url, const std::string& archive_sha256) {
  std::string t;
  const auto line = [&](std::string_view a, std::string_view b = {}) {
    t.append(a);
    t.append(b);
    t.push_back('\n');
  };
  line("Vantrel Kokoro voice package (installed only on explicit request)");
  line("");
  line("Model package: kokoro-multi-lang-v1_0");
  // The joined string is a temporary that lives until this call ends, long enough because line
  // copies the view into t.
  line("Publisher/download: ", std::string(kPublishedPublisher) + " tts-models release");
  line("Exact archive: ", source_url);
  line("Archive SHA-256: ", archive_sha256);
  line("Upstream model: ", kPublishedUpstreamModel);
  line("");
  line("The downloaded package carries an Apache-2.0 LICENSE. It also carries");
  line("eSpeak NG phonemizer data (eSpeak NG is GPL-3.0-or-later and some bundled");
  line("data/files have additional upstream licenses) plus Chinese text-processing");
  line("dictionary and lexicon data assembled by the sherpa project. The upstream");
  line("notices and sources remain authoritative:");
  line(kPublishedEspeakSource);
  line(kPublishedSpeechLibrarySource);
  line("");
  line("Vantrel does not redistribute the model archive in its installer. Download");
  line("never enables reply audio or selects a voice automatically.");
  line("");
  line("The tiny audition clips embedded in Vantrel were generated locally from these");
  line("exact verified model files at packaging time, one per selectable speaker.");
  return t;
}

namespace {

std::mutex g_data_mu;
std::list<VoicePackageData> g_versions;  // never freed, so a reference stays good
const VoicePackageData* g_current = nullptr;
std::uint64_t g_generation = 0;

// The caller holds g_data_mu. The list matters: push_back leaves earlier elements where they are,
// while a vector could move them and break references already given out.
const VoicePackageData& with_notice(VoicePackageData d) {
  d.notice_text = compose_voice_package_notice(d.source_url, d.archive_sha256);
  g_versions.push_back(std::move(d));
  ++g_generation;
  return g_versions.back();
}

}  // namespace

const VoicePackageData& voice_package_data() {
  std::lock_guard<std::mutex> lock(g_data_mu);
  if (!g_current) {
    VoicePackageData d = compiled_data();
#ifdef VANTREL_TEST_BUILD
    apply_test_package(d);
#endif
    g_current = &with_notice(std::move(d));
  }
  return *g_current;
}

// Loads the data before taking the lock, because voice_package_data takes the same non-recursive
// mutex. The load also makes the first answer at least 1.
std::uint64_t voice_package_data_generation() {
  (void)voice_package_data();
  std::lock_guard<std::mutex> lock(g_data_mu);
  return g_generation;
}

// With no value the compiled facts come back as a fresh record, without the fixture file being
// applied. Callers must fetch the data again to see the change.
void set_voice_package_data_for_tests(std::optional<VoicePackageData> data) {
  std::lock_guard<std::mutex> lock(g_data_mu);
  g_current = data ? &with_notice(std::move(*data)) : &with_notice(compiled_data());
}

}  // namespace vantrel
