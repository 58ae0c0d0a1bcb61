// The facts compiled into the program are the published ones: the dictation languages' sources,
// revisions, addresses, sizes and digests, and the voice package's archive, counts and the files
// published on their own, against the copy of the gathered data kept in data/.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/json_text.h"
#include "voice/dictation_catalog.h"
#include "voice/dictation_published.h"
#include "voice/voice_package_data.h"
#include "voice/voice_published.h"

using namespace vantrel;

namespace {

// Parsing runs with exceptions off, so a missing or malformed data file gives a discarded value
// instead of a throw. Callers therefore assert is_object() before they index into the result.
json published() {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/data/published-models.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, false);
}

// Upper-case digits fail as well as a wrong length: with n = 64, a digest of 63 digits or one
// holding an "A" is refused.
bool is_lower_hex(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST(PublishedFacts, DictationLanguagesAreThePublishedOnes) {
  const json p = published();
  ASSERT_TRUE(p.is_object());
  const json& rows = p["dictation"];
  set_dictation_catalogue_for_tests({});
  const std::vector<DictationLanguage>& catalogue = dictation_catalogue();
  // The sizes are asserted, not just expected, because the loop uses the catalogue's index on rows
  // and a shorter array would be read past its end.
  ASSERT_EQ(rows.size(), catalogue.size());
  ASSERT_EQ(std::size(kPublishedSources), catalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const DictationLanguage& l = catalogue[i];
    const json& r = rows[i];
    EXPECT_EQ(r["id"], l.id);
    EXPECT_EQ(r["repository"], l.source) << l.id;
    EXPECT_EQ(r["revision"], l.revision) << l.id;
    EXPECT_TRUE(is_lower_hex(l.revision, 40)) << l.id;
    EXPECT_EQ(r["addressPrefix"], l.address_prefix) << l.id;
    // The prefix is rebuilt from the entry's own repository and revision, so a revision changed in
    // one field but not in the prefix fails here even when the data file carries the same
    // mismatch.
    EXPECT_EQ(l.address_prefix, "https://huggingface.co/" + l.source + "/resolve/" + l.revision + "/") << l.id;
    ASSERT_EQ(r["files"].size(), 4u) << l.id;
    std::uint64_t total = 0;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(r["files"][k]["name"], l.files[k].name) << l.id;
      EXPECT_EQ(r["files"][k]["bytes"], l.files[k].size) << l.id;
      EXPECT_EQ(r["files"][k]["sha256"], l.files[k].sha256) << l.id;
      EXPECT_TRUE(is_lower_hex(l.files[k].sha256, 64)) << l.id;
      // Summed from the compiled sizes, so total_bytes cannot drift from the files it stands for.
      total += l.files[k].size;
    }
    EXPECT_EQ(total, l.total_bytes) << l.id;
  }
}

TEST(PublishedFacts, TheVoicePackageIsThePublishedOne) {
  const json p = published();
  ASSERT_TRUE(p.is_object());
  set_voice_package_data_for_tests(std::nullopt);
  const VoicePackageData& compiled = voice_package_data();
  // The gathered side goes through the program's JSON reader, so both sides are compared as the
  // same type. A refused object gives no value, which is asserted before the first dereference.
  const std::optional<VoicePackageData> gathered = voice_package_data_from_json(p["voicePackage"]);
  ASSERT_TRUE(gathered.has_value());
  EXPECT_EQ(p["voicePackage"]["archive"], kVoiceArchiveName);
  EXPECT_EQ(compiled.source_url, gathered->source_url);
  EXPECT_EQ(compiled.source_url.substr(compiled.source_url.rfind('/') + 1), kVoiceArchiveName);
  EXPECT_EQ(compiled.archive_bytes, gathered->archive_bytes);
  EXPECT_EQ(compiled.archive_sha256, gathered->archive_sha256);
  EXPECT_TRUE(is_lower_hex(compiled.archive_sha256, 64));
  EXPECT_EQ(compiled.expanded_bytes, gathered->expanded_bytes);
  EXPECT_EQ(compiled.file_count, gathered->file_count);
  EXPECT_EQ(compiled.folder_counts, gathered->folder_counts);
  // Pinned files are compared index by index, so their order has to match too, and equal lengths
  // keep the loop inside both lists.
  ASSERT_EQ(compiled.pinned.size(), gathered->pinned.size());
  for (std::size_t i = 0; i < compiled.pinned.size(); ++i) {
    EXPECT_EQ(compiled.pinned[i].relativePath, gathered->pinned[i].relativePath);
    EXPECT_EQ(compiled.pinned[i].bytes, gathered->pinned[i].bytes);
    EXPECT_EQ(compiled.pinned[i].sha256, gathered->pinned[i].sha256);
  }
  // The notice names the archive by its address and digest.
  EXPECT_NE(compiled.notice_text.find("Exact archive: " + compiled.source_url + "\n"), std::string::npos);
  // The closing newline makes the digest end its line; a longer value that merely starts with it
  // would not match.
  EXPECT_NE(compiled.notice_text.find("Archive SHA-256: " + compiled.archive_sha256 + "\n"), std::string::npos);
}
