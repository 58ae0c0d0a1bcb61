#pragma once
// The seven dictation languages that can be downloaded: a fixed table compiled in, in order,
// the first row the default. Each language is four files (encoder, decoder, joiner, tokens)
// with their sizes and SHA-256 values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantrel {

struct ModelArtifact {
  std::string name;
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::uint64_t size = 0;
  int kind = 0;  // 0 encoder, 1 decoder, 2 joiner, 3 tokens
};

struct DictationLanguage {
  std::string id, language, tag, aliases, folder, version, revision, address_prefix, source, license;
  std::vector<ModelArtifact> files;  // exactly four, in kind order
  std::uint64_t total_bytes = 0;
};

// The table. In test builds VANTREL_TEST_VOICE_DATA names a JSON file whose "languages" rows,
// matched by id, give file names, sizes, digests, address prefixes, revisions and
// sources in place of the compiled ones.
const std::vector<DictationLanguage>& dictation_catalogue();
// Tests in one process install a table of their own (an empty vector restores the compiled
// one). Not thread-safe against running dictation work.
void set_dictation_catalogue_for_tests(std::vector<DictationLanguage> rows);

inline constexpr const char* kLanguageNotInCatalogue = "model-missing: that dictation language is not in the catalogue";

// By id, then tag, after trimming; absent or blank gives the first row.
Result<const DictationLanguage*, std::string> find_dictation_language(const std::optional<std::string>& text);
const DictationLanguage* dictation_language_by_id(const std::string& id);
// The language's file of a kind: "model-integrity: the package manifest is incomplete".
Result<const ModelArtifact*, std::string> model_file_of_kind(const DictationLanguage& l, int kind);

}  // namespace vantrel
