/*
 * Stores byte strings in a media root under a scratch folder, reads them back whole or in ranges,
 * and looks at the files on disk in between. An asset is a blob named by its SHA-256 plus a JSON
 * record, and both paths follow from the reference, which lets the tests damage, replace or delete
 * exactly the file they mean. A MediaHost also remembers what it has verified, so two tests open
 * another host on the same folder to start without that memory.
 */
#include "media/media_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "media/media.h"
#include "storage_fixtures.h"
#include "test_support.h"

using namespace vantrel;

namespace {

// 8 signature bytes and 14 characters of text make 22 bytes, the byteLength expected in the record
// below.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pretend pixels";

MediaHost fresh_host() { return open_media_root(vt::scratch_dir() + "/home"); }

// Directory order is unspecified, so the names are sorted before they are compared. A folder that
// does not exist gives an empty list, because the iterator reports through ec instead of throwing.
std::vector<std::string> files_under(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(e.path().string().substr(dir.size() + 1));
  std::sort(out.begin(), out.end());
  return out;
}

// Changes the lowest bit of one byte and keeps the length, so a size check cannot notice it. The
// index must be below the file's size.
void flip_byte(const std::string& path, std::size_t at) {
  std::string s = vt::read_text(path);
  s[at] = static_cast<char>(s[at] ^ 1);
  vt::write_text(path, s);
}

}  // namespace

TEST(MediaStore, ReferencesAreExactlyLowerCaseSha256) {
  const std::string good = "sha256:" + std::string(64, 'a');
  EXPECT_TRUE(parse_asset_ref(good).ok());
  for (const std::string& bad : {"sha256:" + std::string(64, 'A'), good + " ", "sha1:" + std::string(64, 'a'),
                                 "sha256:" + std::string(63, 'a'), std::string("")}) {
    auto r = parse_asset_ref(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, "media_asset_ref_invalid");
  }
  // The first two hex digits become a folder and the other 62 the file name.
  EXPECT_EQ(asset_blob_path("/m", "sha256:ab" + std::string(62, 'c')).value(),
            "/m/sha256/ab/" + std::string(62, 'c') + ".blob");
  EXPECT_EQ(asset_metadata_path("/m", "sha256:ab" + std::string(62, 'c')).value(),
            "/m/metadata/ab/" + std::string(62, 'c') + ".v1.json");
  MediaHost host = fresh_host();
  EXPECT_NE(staging_file_name(host), staging_file_name(host));
}

TEST(MediaStore, StoringTwiceKeepsOneBlobAndOneRecordAndLeavesNoStagingFile) {
  MediaHost host = fresh_host();
  auto first = store_from_bytes(host, kPng, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().code;
  EXPECT_EQ(first->asset_ref, sha256_ref_of(kPng));
  EXPECT_FALSE(first->deduplicated);
  // The type declared here is the one detected from the bytes the first time, so the record comes
  // out the same and the store counts as a duplicate.
  auto again = store_from_bytes(host, kPng, "image/png");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->deduplicated);
  const std::string hex = first->asset_ref.substr(7);
  EXPECT_EQ(files_under(host.root),
            (std::vector<std::string>{"metadata/" + hex.substr(0, 2) + "/" + hex.substr(2) + ".v1.json",
                                      "sha256/" + hex.substr(0, 2) + "/" + hex.substr(2) + ".blob"}));
  EXPECT_EQ(vt::read_text(asset_metadata_path(host.root, first->asset_ref).value()),
            R"({"schemaVersion":1,"assetRef":")" + first->asset_ref +
                R"(","byteLength":22,"kind":"image","mime":"image/png"})");
  // Refusals leave nothing behind either.
  for (const std::string& refused : {std::string(), std::string("MZ program")})
    EXPECT_FALSE(store_from_bytes(host, refused, std::nullopt).ok());
  EXPECT_EQ(files_under(host.root).size(), 2u);
}

TEST(MediaStore, RecordsAreReadStrictly) {
  MediaHost host = fresh_host();
  const std::string ref = "sha256:" + std::string(64, 'b');
  const std::string path = asset_metadata_path(host.root, ref).value();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  struct Case {
    std::string text;
    const char* code;
  };
  const std::string head = R"({"schemaVersion":1,"assetRef":")" + ref + R"(",)";
  // A record of the wrong form gives media_metadata_invalid: an unknown kind, an extra key, a
  // repeated key or text after the object. A well-formed record with an impossible length or
  // another asset's reference gives media_asset_integrity_failed; 0 is refused, and so is
  // 67108865, which is 64 MiB plus 1 byte. A schemaVersion of 7 is accepted.
  const Case cases[] = {
      {head + R"("byteLength":5,"kind":"image","mime":"image/png"})", ""},
      {R"({"schemaVersion":7,"assetRef":")" + ref + R"(","byteLength":5,"kind":"image","mime":"image/png"})", ""},
      {head + R"("byteLength":0,"kind":"image","mime":"image/png"})", "media_asset_integrity_failed"},
      {head + R"("byteLength":67108865,"kind":"image","mime":"image/png"})", "media_asset_integrity_failed"},
      {head + R"("byteLength":5,"kind":"picture","mime":"image/png"})", "media_metadata_invalid"},
      {head + R"("byteLength":5,"kind":"image","mime":"image/png","x":1})", "media_metadata_invalid"},
      {head + R"("byteLength":5,"kind":"image","mime":"image/png","mime":"image/png"})", "media_metadata_invalid"},
      {head + R"("byteLength":5,"kind":"image","mime":"image/png"} x)", "media_metadata_invalid"},
      {R"({"schemaVersion":1,"assetRef":"sha256:)" + std::string(64, 'c') +
           R"(","byteLength":5,"kind":"image","mime":"image/png"})",
       "media_asset_integrity_failed"},
  };
  for (const Case& c : cases) {
    vt::write_text(path, c.text);
    auto r = read_asset_metadata(host.root, ref);
    if (*c.code == '\0')
      EXPECT_TRUE(r.ok()) << c.text;
    else
      EXPECT_EQ(r.ok() ? "" : r.error().code, c.code) << c.text;
  }
  std::filesystem::remove(path);
  EXPECT_EQ(read_asset_metadata(host.root, ref).error().code, "media_asset_unavailable");
}

TEST(MediaStore, AnotherRecordForTheSameBlobConflictsAndStays) {
  MediaHost host = fresh_host();
  auto first = store_from_bytes(host, "plain words", "text/plain");
  ASSERT_TRUE(first.ok());
  const std::string record = vt::read_text(asset_metadata_path(host.root, first->asset_ref).value());
  // The same bytes mean the same blob, but text/csv would need a different record. The store
  // refuses rather than overwrite, and the first record stays byte for byte.
  auto second = store_from_bytes(host, "plain words", "text/csv");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, "media_metadata_conflict");
  EXPECT_EQ(vt::read_text(asset_metadata_path(host.root, first->asset_ref).value()), record);
}

TEST(MediaStore, DamagedBlobsAndRecordsAreReplacedByBytesOfTheirName) {
  MediaHost host = fresh_host();
  auto first = store_from_bytes(host, kPng, std::nullopt);
  ASSERT_TRUE(first.ok());
  const std::string blob = asset_blob_path(host.root, first->asset_ref).value();
  const std::string record = asset_metadata_path(host.root, first->asset_ref).value();
  // Byte 12 lies behind the 8-byte signature, in the text part, so the content still starts like a
  // PNG and the damage shows only in the hash.
  flip_byte(blob, 12);
  EXPECT_EQ(read_asset_bytes(host, first->asset_ref).error().code, "media_asset_integrity_failed");
  vt::write_text(record, "{broken");
  EXPECT_EQ(read_asset_info(host, first->asset_ref).error().code, "media_metadata_invalid");
  auto again = store_from_bytes(host, kPng, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error().code;
  EXPECT_FALSE(again->deduplicated);
  auto read = read_asset_bytes(host, first->asset_ref);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->bytes, kPng);
}

TEST(MediaStore, WholeAndRangeReadsCheckTheBytes) {
  MediaHost host = fresh_host();
  std::string pdf = "%PDF-1.4\n" + std::string(3000000 - 9, 'p');
  auto stored = store_from_bytes(host, pdf, std::nullopt);
  ASSERT_TRUE(stored.ok());
  // A request for 5000000 bytes is answered with 1024000, while total gives the full size, so a
  // caller who wants the rest has to ask again from a later offset.
  auto range = read_asset_range(host, stored->asset_ref, 0, 5000000);
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(range->bytes.size(), 1024000u);
  EXPECT_EQ(range->total, 3000000u);
  // Neither range holds a byte: one starts exactly at the end, since the last valid offset is
  // 2999999, and the other starts at 0 but asks for 0 bytes.
  for (std::uint64_t off : {std::uint64_t(3000000), std::uint64_t(0)}) {
    auto past = read_asset_range(host, stored->asset_ref, off, off == 0 ? 0 : 10);
    EXPECT_EQ(past.error().code, "media_range_not_satisfiable");
  }
  // After a good first range read, the same size is trusted; a new size is not.
  const std::string blob = asset_blob_path(host.root, stored->asset_ref).value();
  flip_byte(blob, 100);
  // The range from 90 to 109 covers the flipped byte 100 and still succeeds, as this host verified
  // the blob earlier and the size has not changed. The whole read below hashes again and refuses.
  EXPECT_TRUE(read_asset_range(host, stored->asset_ref, 90, 20).ok());
  EXPECT_EQ(read_asset_bytes(host, stored->asset_ref).error().code, "media_asset_integrity_failed");
  MediaHost other = open_media_root(host.base);  // a new process: nothing verified yet
  // Byte 100 lies outside this range, yet the read fails, because a host that has not verified the
  // blob hashes all of it first.
  EXPECT_EQ(read_asset_range(other, stored->asset_ref, 0, 10).error().code, "media_asset_integrity_failed");
  std::filesystem::remove(blob);
  EXPECT_EQ(read_asset_info(host, stored->asset_ref).error().code, "media_asset_unavailable");
}

TEST(MediaStore, KindLimitsAreCheckedAfterTheWholeSource) {
  MediaHost host = fresh_host();
  // One byte above 67108864, the 64 MiB image limit. The sentence says 65 MB because the size is
  // rounded up, so it does not read as equal to the limit.
  std::string big = kPng + std::string(67108865 - kPng.size(), '\0');
  auto r = store_from_bytes(host, big, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "media_asset_too_large");
  EXPECT_EQ(
      r.error().sentence,
      "That image is 65 MB and the limit for image is 64 MB. Above that the whole file has to sit in memory to be "
      "shown, and the board stops responding.");
  EXPECT_TRUE(files_under(host.root).empty());
}

TEST(MediaStore, ABlobTheDiskFailsToReadIsUnavailableNotDamagedAndStaysAsItWas) {
  using storage_test::Op;
  MediaHost host = fresh_host();
  const std::string pdf = "%PDF-1.4\n" + std::string(200000, 'p');
  auto stored = store_from_bytes(host, pdf, std::nullopt);
  ASSERT_TRUE(stored.ok());
  const std::string ref = stored->asset_ref;
  const std::string blob = asset_blob_path(host.root, ref).value();
  const std::vector<std::string> before = files_under(host.root);
  enum class Read { Whole, Range };
  struct Case {
    Read read;
    Op op;
  };
  // ReadAt appears only for range reads, which first hash the blob and then fetch the part asked
  // for; the other three steps are tried with both kinds of read.
  const Case cases[] = {{Read::Whole, Op::StatFollowed}, {Read::Whole, Op::OpenRead}, {Read::Whole, Op::Read},
                        {Read::Range, Op::StatFollowed}, {Read::Range, Op::OpenRead}, {Read::Range, Op::Read},
                        {Read::Range, Op::ReadAt}};
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.read == Read::Whole ? "whole read, " : "range read, ") + storage_test::op_name(c.op);
    MediaHost fresh = open_media_root(host.base);  // nothing verified yet: the range read hashes the blob first
    // Shows that the fault was really hit, so a row cannot name a step that the read does not
    // take.
    bool failed = false;
    {
      storage_test::RecordingFiles disk;
      disk.fail_if = [&](const storage_test::Call& call, std::size_t) -> std::optional<int> {
        if (call.op != c.op || call.path != blob) return std::nullopt;
        failed = true;
        return EIO;
      };
      const auto code_of = [](const auto& r) { return r.ok() ? std::string("ok") : r.error().code; };
      const std::string code = c.read == Read::Whole ? code_of(read_asset_bytes(fresh, ref))
                                                     : code_of(read_asset_range(fresh, ref, 100, 50));
      EXPECT_EQ(code, "media_asset_unavailable") << what;
    }
    EXPECT_TRUE(failed) << what << ": the step was never reached";
    EXPECT_EQ(files_under(host.root), before) << what;
    // The same host reads again with the fault gone: the failure was not remembered, and the blob
    // still holds its old bytes.
    EXPECT_EQ(read_asset_bytes(fresh, ref).value().bytes, pdf) << what;
  }
}
