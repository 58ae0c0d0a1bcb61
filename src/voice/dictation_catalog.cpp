/*
 * Builds the table of dictation languages once, on first use, by pairing the rows here with the
 * published revisions, addresses and digests that sit at the same index in kPublishedSources. The
 * lookups below search that table in order and hand out pointers into it, which stay usable
 * because a table is not freed once it has been handed out. A table installed by tests takes the
 * place of the compiled one behind g_mu, and test builds may first overlay values from a JSON
 * file. Whatever changes file sizes must recompute the totals, since the download reads
 * total_bytes for its space check and progress.
 */
#include "voice/dictation_catalog.h"

#include <cstdlib>
#include <mutex>

#include "common/json_read.h"
#include "common/text.h"
#include "platform/files.h"
#include "voice/dictation_published.h"

namespace vantrel {

namespace {

// One compiled row. names and sizes follow the kind order encoder, decoder, joiner; sizes has a
// fourth entry for the tokens file, whose name is the same for each language and so is not stored.
struct Row {
  const char *id, *language, *tag, *aliases, *folder, *version, *license;
  const char* names[3];
  std::uint64_t sizes[4];
};

// Sizes in bytes of encoder, decoder, joiner and "tokens.txt".
const Row kRows[] = {
    {"sherpa-zipformer-en-streaming-2023-06-21",
     "English",
     "en",
     "english us uk",
     "streaming-zipformer-en-2023-06-21",
     "1.13.4+zipformer-2023-06-21",
     "Apache-2.0",
     {"encoder-epoch-99-avg-1.int8.onnx", "decoder-epoch-99-avg-1.onnx", "joiner-epoch-99-avg-1.int8.onnx"},
     {187823992, 2092566, 259335, 5048}},
    {"sherpa-zipformer-fr-streaming-2023-04-14",
     "French",
     "fr",
     "french francais français france",
     "streaming-zipformer-fr-2023-04-14",
     "1.13.4+zipformer-fr-2023-04-14",
     "Apache-2.0",
     {"encoder-epoch-29-avg-9-with-averaged-model.int8.onnx", "decoder-epoch-29-avg-9-with-averaged-model.int8.onnx",
      "joiner-epoch-29-avg-9-with-averaged-model.int8.onnx"},
     {126655903, 1307157, 259572, 4819}},
    {"sherpa-zipformer-es-kroko-2025-08-06",
     "Spanish",
     "es",
     "spanish espanol español castellano",
     "streaming-zipformer-es-kroko-2025-08-06",
     "1.13.4+zipformer-es-kroko-2025-08-06",
     "CC-BY-SA-4.0",
     {"encoder.onnx", "decoder.onnx", "joiner.onnx"},
     {154878102, 617488, 336817, 6385}},
    {"sherpa-zipformer-de-kroko-2025-08-06",
     "German",
     "de",
     "german deutsch deutschland",
     "streaming-zipformer-de-kroko-2025-08-06",
     "1.13.4+zipformer-de-kroko-2025-08-06",
     "CC-BY-SA-4.0",
     {"encoder.onnx", "decoder.onnx", "joiner.onnx"},
     {70091557, 617489, 336817, 5606}},
    {"sherpa-zipformer-ru-vosk-small-2025-08-16",
     "Russian",
     "ru",
     "russian russkiy русский россия",
     "streaming-zipformer-small-ru-vosk-2025-08-16",
     "1.13.4+zipformer-small-ru-vosk-2025-08-16",
     "Apache-2.0",
     {"encoder.onnx", "decoder.onnx", "joiner.onnx"},
     {90994145, 2093080, 1026462, 6388}},
    {"sherpa-zipformer-zh-en-streaming-2023-02-20",
     "Chinese and English",
     "zh-en",
     "chinese mandarin bilingual zhongwen 中文 putonghua",
     "streaming-zipformer-bilingual-zh-en-2023-02-20",
     "1.13.4+zipformer-bilingual-zh-en-2023-02-20",
     "Apache-2.0",
     {"encoder-epoch-99-avg-1.int8.onnx", "decoder-epoch-99-avg-1.int8.onnx", "joiner-epoch-99-avg-1.int8.onnx"},
     {181895032, 13091040, 3228404, 56317}},
    {"sherpa-zipformer-zh-streaming-2023-12-12",
     "Chinese (Mandarin)",
     "zh",
     "chinese mandarin hans simplified 中文 普通话",
     "streaming-zipformer-multi-zh-hans-2023-12-12",
     "1.13.4+zipformer-multi-zh-hans-2023-12-12",
     "Apache-2.0",
     {"encoder-epoch-20-avg-1-chunk-16-left-128.int8.onnx", "decoder-epoch-20-avg-1-chunk-16-left-128.int8.onnx",
      "joiner-epoch-20-avg-1-chunk-16-left-128.int8.onnx"},
     {70109350, 1308688, 1033416, 18626}},
};
// Only the counts are compared here. The pairing itself is by position, so a row that is added,
// moved or dropped needs the same change at the same index in kPublishedSources, or a language
// gets another one's digests.
static_assert(std::size(kRows) == std::size(kPublishedSources));

// Stops at UINT64_MAX instead of wrapping: with b = 5, an a of UINT64_MAX - 1 is above UINT64_MAX
// - 5 and gives UINT64_MAX. A wrapped sum would look like a tiny model.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Starts from zero, so it can be run again after sizes change. The English row gives 187823992 +
// 2092566 + 259335 + 5048 = 190180941.
void total(DictationLanguage& l) {
  l.total_bytes = 0;
  for (const ModelArtifact& f : l.files) l.total_bytes = saturating_add(l.total_bytes, f.size);
}

std::vector<DictationLanguage> compiled() {
  std::vector<DictationLanguage> out;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    const PublishedSource& p = kPublishedSources[i];
    DictationLanguage l{r.id,       r.language,       r.tag,    r.aliases, r.folder, r.version,
                        p.revision, p.address_prefix, p.source, r.license, {},       0};
    // k serves as index and as kind at once: 0 to 2 take their name from the row, 3 is the tokens
    // file. Pushing in this order keeps files in kind order.
    for (int k = 0; k < 4; ++k) l.files.push_back({k < 3 ? r.names[k] : "tokens.txt", p.sha256[k], r.sizes[k], k});
    total(l);
    out.push_back(std::move(l));
  }
  return out;
}

#ifdef VANTREL_TEST_BUILD
// The rows of the test catalogue file over the compiled ones.
void apply_test_catalogue(std::vector<DictationLanguage>& rows) {
  const char* file = std::getenv("VANTREL_TEST_VOICE_DATA");
  // With no file named, or one that cannot be read or parsed, the compiled rows stay as they are.
  if (!file || !*file) return;
  auto text = platform::files().read_file(file, 1 << 20);
  if (!text.ok()) return;
  std::optional<json> j = parse_json_capped(text.value());
  if (!j || !j->is_object() || !j->contains("languages") || !(*j)["languages"].is_array()) return;
  // Rows are only altered, not added: an id that matches no compiled row has no effect, and a key
  // that is absent keeps the compiled value.
  for (const json& given : (*j)["languages"]) {
    if (!given.is_object()) continue;
    const std::string id = given.value("id", "");
    for (DictationLanguage& l : rows) {
      if (l.id != id) continue;
      l.address_prefix = given.value("addressPrefix", l.address_prefix);
      l.revision = given.value("revision", l.revision);
      l.source = given.value("source", l.source);
      l.folder = given.value("folder", l.folder);
      // The list is taken only when it has exactly four entries, because the position decides the
      // kind. An entry that is not an object leaves that one file unchanged.
      if (auto f = given.find("files"); f != given.end() && f->is_array() && f->size() == 4)
        for (int k = 0; k < 4; ++k) {
          const json& one = (*f)[k];
          if (!one.is_object()) continue;
          l.files[k].name = one.value("name", l.files[k].name);
          l.files[k].size = one.value("size", l.files[k].size);
          l.files[k].sha256 = one.value("sha256", l.files[k].sha256);
        }
      total(l);
    }
  }
}
#endif

// Guards the pointer below, not the rows it points to; callers read those after the lock is
// released.
std::mutex g_mu;
// Null means the compiled table is in use.
std::vector<DictationLanguage>* g_test_rows = nullptr;

}  // namespace

const std::vector<DictationLanguage>& dictation_catalogue() {
  // The initialiser runs once even when several threads arrive together, so a test build reads its
  // environment variable on the first call and ignores later changes to it.
  static const std::vector<DictationLanguage> rows = [] {
    std::vector<DictationLanguage> r = compiled();
#ifdef VANTREL_TEST_BUILD
    apply_test_catalogue(r);
#endif
    return r;
  }();
  std::lock_guard<std::mutex> lock(g_mu);
  return g_test_rows ? *g_test_rows : rows;
}

void set_dictation_catalogue_for_tests(std::vector<DictationLanguage> rows) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Leaked on purpose: references handed out earlier stay valid.
  g_test_rows = rows.empty() ? nullptr : new std::vector<DictationLanguage>(std::move(rows));
  // Totals are computed from the file sizes, whatever the caller put in total_bytes, and still
  // under the lock, so dictation_catalogue cannot return the new table before they are set.
  if (g_test_rows)
    for (DictationLanguage& l : *g_test_rows) total(l);
}

Result<const DictationLanguage*, std::string> find_dictation_language(const std::optional<std::string>& text) {
  const auto& rows = dictation_catalogue();
  // The parameter does not get in the way of the namespace of the same name, since a name before
  // :: is looked up only among namespaces and types.
  const std::string_view wanted = text ? text::trim(*text) : std::string_view();
  if (wanted.empty()) return &rows.front();
  // Each row is tested for both id and tag before the next one. The match is exact and
  // case-sensitive: "zh" passes over the earlier "zh-en" row, and "FR" is refused. Aliases are not
  // consulted.
  for (const DictationLanguage& l : rows)
    if (l.id == wanted || l.tag == wanted) return &l;
  return err(std::string(kLanguageNotInCatalogue));
}

// Stricter than find_dictation_language: no trimming, no tags and no default row. An unknown id
// gives null, which the caller must check.
const DictationLanguage* dictation_language_by_id(const std::string& id) {
  for (const DictationLanguage& l : dictation_catalogue())
    if (l.id == id) return &l;
  return nullptr;
}

// Searches by the kind field rather than by index. The pointer leads into l.files, so it is good
// only as long as l and that list are unchanged.
Result<const ModelArtifact*, std::string> model_file_of_kind(const DictationLanguage& l, int kind) {
  for (const ModelArtifact& f : l.files)
    if (f.kind == kind) return &f;
  return err(std::string("model-integrity: the package manifest is incomplete"));
}

}  // namespace vantrel
