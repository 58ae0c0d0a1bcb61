// Stored zip archives: the writer's exact bytes, its refusals and failures, and the bundle
// reader and restore against hostile archives.
#include "storage/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <set>

#include "media/media.h"
#include "media/media_store.h"
#include "platform/desktop.h"
#include "storage/archive_read.h"
#include "storage/dialogs.h"
#include "storage_fixtures.h"

using namespace vantrel;
using namespace storage_test;

namespace {

// The eight signature bytes are real and the rest is filler, which is enough for the media store
// to take the bytes as image/png in the tests below. Tests that need different content with the
// same type append to this string or to kPdf.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pretend pixels";
const std::string kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// Answers every dialog with the next path, so the paths count as chosen.
class PickingDesktop final : public platform::Desktop {
 public:
  // Paths handed out in order, one per dialog, whichever kind of dialog asks.
  std::deque<std::string> answers;
  // Registration lasts exactly as long as the object, and the destructor sets the desktop to
  // nullptr instead of restoring an earlier one. Two of these must therefore not overlap: the
  // first to die would unregister the other.
  PickingDesktop() { platform::set_desktop(this); }
  ~PickingDesktop() override { platform::set_desktop(nullptr); }
  void error_box(const std::string&, const std::string&) override {}
  std::optional<std::string> open_file(const platform::DialogRequest&) override { return next(); }
  std::optional<std::string> save_file(const platform::DialogRequest&) override { return next(); }
  std::optional<std::string> choose_folder(const platform::DialogRequest&) override { return next(); }
  bool show_item(const std::string&) override { return true; }
  bool open_folder(const std::string&) override { return true; }

 private:
  // Takes the front path off the queue. An empty queue answers nullopt, so a dialog nobody
  // prepared for gets no path instead of a repeat of the last one.
  std::optional<std::string> next() {
    if (answers.empty()) return std::nullopt;
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
};

// The set of chosen paths lives outside this object, so it is cleared on the way in and on the way
// out. Without that, a path chosen in one test would still count as chosen in the next, and the
// tests that expect a refusal for an unchosen path would depend on run order.
struct Chosen {
  Chosen() { forget_chosen_paths_for_tests(); }
  ~Chosen() { forget_chosen_paths_for_tests(); }
  // Runs the real save dialog code against a desktop that exists only for this call. One choice
  // covers repeated writes: the refusals test chooses its target once and then writes it twice.
  // ASSERT_TRUE returns from this helper only, so after a failed choice the calling test carries
  // on with the failure recorded.
  void save(const std::string& path) {
    PickingDesktop d;
    d.answers = {path};
    ASSERT_TRUE(choose_save_path("a.zip", std::nullopt, nullptr).ok());
  }
  // The counterpart for reading. Tests call it again whenever they move to another path, and one
  // choice covers both read_bundle_head and restore_bundle_assets on the same file.
  void open(const std::string& path) {
    PickingDesktop d;
    d.answers = {path};
    ASSERT_TRUE(choose_board_to_open(std::nullopt, nullptr).ok());
  }
};

// The two shapes of entry the writer takes: literal text, or a reference to a stored file. Tests
// that need both keys, or a key of the wrong type, build the object by hand.
json text_entry(const std::string& name, const std::string& text) { return json{{"name", name}, {"text", text}}; }
json file_entry(const std::string& name, const std::string& ref) { return json{{"name", name}, {"assetRef", ref}}; }

// Low byte first, so 0x0403 becomes 03 04. The braces build the string from a list of two
// characters, which keeps zero bytes that a C string would end at. Bits above the sixteenth are
// dropped silently.
std::string le16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// Low half first, then the high half: 0x04034b50 comes out as 50 4b 03 04, the "PK" mark that
// opens a local header.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A hand-made zip, every field under the test's control.
struct RawEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;
  std::uint32_t attributes = 0;
  std::optional<std::uint32_t> crc;  // else the true one
};
// Builds the local parts and the central directory side by side, then joins them with the end
// record. The sizes are fixed: 30 bytes plus name and data for a local part, 46 plus name for a
// central record, 22 for the end record. Tests that patch bytes afterwards rely on these numbers.
// A count that differs from the entries makes the end record disagree with the directory, and
// after_end becomes the archive comment.
std::string raw_zip(const std::vector<RawEntry>& entries, const std::string& after_end = "",
                    std::optional<std::uint16_t> count = std::nullopt) {
  std::string body, dir;
  for (const auto& e : entries) {
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data.data(), e.data.size()));
    // Taken before the local header is appended, so it is where this entry starts. For
    // manifest.json followed by board.json the second offset is 30 + 13 + the manifest's length.
    const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    body += le32(0x04034b50) + le16(20) + le16(0) + le16(e.method) + le16(0) + le16(0x21) + le32(crc) +
            le32(e.data.size()) + le32(e.data.size()) + le16(e.name.size()) + le16(0) + e.name + e.data;
    dir += le32(0x02014b50) + le16(20) + le16(20) + le16(0) + le16(e.method) + le16(0) + le16(0x21) + le32(crc) +
           le32(e.data.size()) + le32(e.data.size()) + le16(e.name.size()) + le16(0) + le16(0) + le16(0) + le16(0) +
           le32(e.attributes) + le32(offset) + e.name;
  }
  const std::uint16_t n = count.value_or(static_cast<std::uint16_t>(entries.size()));
  // The count goes in twice, for this disk and for the whole archive, so an overridden count is
  // wrong in both places. The directory's offset is simply the body's length, as the directory
  // follows the last entry directly. The comment length is capped at 65535, the most its two bytes
  // can hold.
  return body + dir + le32(0x06054b50) + le16(0) + le16(0) + le16(n) + le16(n) + le32(dir.size()) + le32(body.size()) +
         le16(static_cast<unsigned>(std::min<std::size_t>(after_end.size(), 65535))) + after_end;
}

// A manifest the reader accepts when called with no arguments. The board name can be replaced to
// test how it is checked or trimmed. The text is the same for the same arguments, so a test can
// call it again just to learn its length.
std::string manifest_text(const json& assets = json::array(), const std::string& board = "board.json") {
  json m = json::object();
  m["format"] = "vantrel-bundle";
  m["version"] = 1;
  m["board"] = board;
  m["assets"] = assets;
  m["missing"] = json::array();
  return m.dump(2) + "\n";
}

// Returns standard output and standard error together, followed by a newline and the exit status.
// A clean `unzip -p` of an empty file is therefore "\nexit 0". Reading by count instead of by line
// keeps binary content whole, so extracted files can be compared byte for byte. The tests need an
// unzip command on the path.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  out += "\nexit " + std::to_string(WEXITSTATUS(::pclose(p)));
  return out;
}

// Finds working copies by either form of name, anywhere in the file name. An empty result after a
// write means the temporary file was renamed or removed. It is no use in the test that plants
// links under such names, which checks the victim file instead.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& n : names_in(dir))
    if (n.find(".vantrel-tmp") != std::string::npos || n.find(".part") != std::string::npos) out.push_back(n);
  return out;
}

}  // namespace

// The nine digits are the customary check input for this checksum. The long buffer is fed in steps
// of 777, which makes 128 full pieces and a last one of 547 bytes, so carrying state between
// updates and a short final piece are both covered.
TEST(Crc32, MatchesZipsChecksumWholeAndInPieces) {
  EXPECT_EQ(crc32_of("", 0), 0u);
  EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
  std::string big(100003, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  Crc32 pieces;
  for (std::size_t at = 0; at < big.size(); at += 777)
    pieces.update(big.data() + at, std::min<std::size_t>(777, big.size() - at));
  EXPECT_EQ(pieces.value(), crc32_of(big.data(), big.size()));
}

TEST(ArchiveWriter, OneLetterEntryIsThe101ByteLayoutAndUnzipAcceptsIt) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  chosen.save(dir / "one.zip");
  // The path and the entry name carry stray spaces on purpose. The receipt must show the trimmed
  // path, that path must still match the chosen one, and the name must take one byte in the
  // archive, or the total would not be 101.
  auto receipt = write_archive_copy(&media, "  " + (dir / "one.zip") + " ", json::array({text_entry(" x ", "a")}));
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  // The comparison is on text, so the order of the keys is part of what is checked. An
  // alphabetical order would put byteLength before path and fail here.
  EXPECT_EQ(receipt->dump(),
            "{\"path\":\"" + (dir / "one.zip") + "\",\"byteLength\":101,\"entries\":1,\"missing\":[]}");
  const std::uint32_t crc = crc32_of("a", 1);
  // The time and date fields hold constants, not the clock, which is what allows an exact
  // comparison. The end record then points back at the rest: a directory of 47 bytes starting at
  // offset 32. With its own 22 bytes that makes 101.
  const std::string expected = le32(0x04034b50) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crc) +
                               le32(1) + le32(1) + le16(1) + le16(0) + "x" + "a" +  // local part, 32 bytes
                               le32(0x02014b50) + le16(20) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) +
                               le32(crc) + le32(1) + le32(1) + le16(1) + le16(0) + le16(0) + le16(0) + le16(0) +
                               le32(0) + le32(0) + "x" +  // central record, 47 bytes
                               le32(0x06054b50) + le16(0) + le16(0) + le16(1) + le16(1) + le32(47) + le32(32) + le16(0);
  ASSERT_EQ(expected.size(), 101u);
  EXPECT_EQ(get_file(dir / "one.zip").value(), expected);
  EXPECT_NE(run("unzip -t '" + (dir / "one.zip") + "'").find("No errors detected"), std::string::npos);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ArchiveWriter, StoredFilesAreStreamedMissingOnesListedAndUnzipReadsTheSameBytes) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  std::string big = std::string("%PDF-1.4\n") + std::string(2500000, 'p');  // three pieces
  auto png = store_from_bytes(media, kPng, "image/png");
  auto pdf = store_from_bytes(media, big, "application/pdf");
  ASSERT_TRUE(png.ok() && pdf.ok());
  const std::string absent = "sha256:" + std::string(64, 'e');
  chosen.save(dir / "b.vanbundle");
  // Six entries that cover each way a source can turn out. The png entry has spaces around its
  // reference and a text as well: the reference is trimmed and wins. The absent and the blank
  // reference are left out of the archive without failing it, so four entries are written.
  json entries = json::array(
      {text_entry("manifest.json", "{}\n"), text_entry("empty.txt", ""),
       json{{"name", "media/png"}, {"assetRef", " " + png->asset_ref + " "}, {"text", "ignored"}},
       file_entry("media/gone", absent), file_entry("media/blank", ""), file_entry("media/pdf", pdf->asset_ref)});
  auto receipt = write_archive_copy(&media, dir / "b.vanbundle", entries);
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  EXPECT_EQ(receipt.value()["entries"], 4);
  // Missing files are listed by the reference they were asked for, in entry order, not by entry
  // name. The blank one stays in the list as an empty string.
  EXPECT_EQ(receipt.value()["missing"], json::array({absent, ""}));
  EXPECT_EQ(receipt.value()["byteLength"].get<std::uint64_t>(), std::filesystem::file_size(dir / "b.vanbundle"));
  EXPECT_NE(run("unzip -t '" + (dir / "b.vanbundle") + "'").find("No errors detected"), std::string::npos);
  EXPECT_EQ(run("unzip -p '" + (dir / "b.vanbundle") + "' media/png"), kPng + "\nexit 0");
  EXPECT_EQ(run("unzip -p '" + (dir / "b.vanbundle") + "' media/pdf"), big + "\nexit 0");
  EXPECT_EQ(run("unzip -p '" + (dir / "b.vanbundle") + "' empty.txt"), "\nexit 0");
}

TEST(ArchiveWriter, RefusalsComeInOrderAndWriteNothing) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  const std::string target = dir / "a.zip";
  chosen.save(target);
  const json one = json::array({text_entry("x", "a")});
  const std::string absent = "sha256:" + std::string(64, 'e');
  json many = json::array();
  // One more than the two-byte count field can hold. The texts are empty because only the number
  // of entries matters.
  for (int i = 0; i < 65536; ++i) many.push_back(text_entry("e" + std::to_string(i), ""));
  struct Case {
    const char* what;
    const MediaHost* media;
    std::string path;
    json entries;
    std::string sentence;
  };
  // Each row is valid up to the thing it tests, so the sentence shows which check answered. In the
  // blank name row a good entry comes first, so a writer that began its output before looking at
  // every name would leave a file behind for the check after the loop.
  const std::vector<Case> cases = {
      {"no media yet", nullptr, target, one,
       "Media storage has not finished starting, so nothing was done. Try again in a moment."},
      {"blank path", &media, " \t", one, "No location was chosen, so nothing was written."},
      {"not chosen", &media, dir / "other.zip", one,
       "That location was not the one chosen in the save window, so nothing was written."},
      {"no entries", &media, target, json::array(), "An archive with no entries is not a file anything can open."},
      {"blank name", &media, target, json::array({text_entry("x", "a"), text_entry("  ", "a")}),
       "An archive entry with no name cannot be written."},
      {"name not text", &media, target, json::array({json{{"name", 5}, {"text", "a"}}}),
       "An archive entry with no name cannot be written."},
      {"long name", &media, target, json::array({text_entry(std::string(65536, 'n'), "a")}),
       "An archive entry name is too long to record."},
      {"neither", &media, target, json::array({json{{"name", "x"}, {"text", nullptr}}}),
       "An archive entry carried neither a file nor any text."},
      {"all missing", &media, target, json::array({file_entry("m", absent)}),
       "None of those files are on this machine, so there was nothing to write."},
      {"65,536 entries", &media, target, many,
       "That board has more files than this format can hold in one archive, so nothing was written."},
  };
  for (const Case& c : cases) {
    auto r = write_archive_copy(c.media, c.path, c.entries);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.sentence) << c.what;
  }
  // Only the media folder remains. This rules out a finished archive as well as a working copy,
  // for all the refusals at once.
  EXPECT_TRUE(names_in(dir.path()) == std::vector<std::string>{"home"});

  // Exactly at the limits is written.
  many.erase(many.end() - 1);
  auto full = write_archive_copy(&media, target, many);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full.value()["entries"], 65535);
  EXPECT_NE(run("unzip -tq '" + target + "'").find("No errors detected"), std::string::npos);
  auto long_name = write_archive_copy(&media, target, json::array({text_entry(std::string(65535, 'n'), "a")}));
  ASSERT_TRUE(long_name.ok()) << long_name.error();
  // A name is stored twice, in the local header and in the central record. Taking the two one-byte
  // names out of 101 leaves 99, and two names of 65535 bytes bring it to 131169.
  EXPECT_EQ(long_name.value()["byteLength"], 101 - 2 + 2 * 65535);
}

TEST(ArchiveWriter, AnArchiveOfFourGigabytesIsRefusedWithItsSize) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  auto clip = store_from_bytes(media, std::string("\x1A\x45\xDF\xA3", 4) + "webm", "video/webm");
  ASSERT_TRUE(clip.ok()) << clip.error().sentence;
  // A record claiming the largest clip, eight times over: the estimate alone decides, before a
  // byte is read.
  AssetMetadata record = read_asset_metadata(media.root, clip->asset_ref).value();
  // 536870912 is 2^29, so eight of them make exactly 2^32 before any header is counted, one more
  // than a four-byte size or offset can express. Only the record is rewritten; the stored file
  // keeps its few bytes.
  record.byte_length = 536870912;
  put_file(asset_metadata_path(media.root, clip->asset_ref).value(), asset_metadata_text(record));
  json entries = json::array();
  for (int i = 0; i < 8; ++i) entries.push_back(file_entry("media/" + std::to_string(i), clip->asset_ref));
  chosen.save(dir / "big.zip");
  auto r = write_archive_copy(&media, dir / "big.zip", entries);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "That archive would be 4.0 GB and this format stops at 4 GB, so nothing was written.");
  EXPECT_FALSE(exists(dir / "big.zip"));
  entries.erase(entries.end() - 1);
  // Seven copies come to 3758096384 bytes, which passes the size estimate. The writer then gets as
  // far as the stored file and finds that it disagrees with its record. The different sentence
  // shows that the refusal above came from the estimate and not from this later check.
  EXPECT_NE(write_archive_copy(&media, dir / "big.zip", entries).error().find("no longer matches"), std::string::npos);
}

TEST(ArchiveWriter, AFailureLeavesNoWorkingCopyAndTheOlderArchiveIntact) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  auto png = store_from_bytes(media, kPng, "image/png");
  auto pdf = store_from_bytes(media, kPdf, "application/pdf");
  ASSERT_TRUE(png.ok() && pdf.ok());
  const std::string target = dir / "keep.zip";
  put_file(target, "older archive");
  chosen.save(target);
  json entries = json::array({text_entry("a", "1"), file_entry("b", png->asset_ref), file_entry("c", pdf->asset_ref)});

  // A damaged stored file: its record still reads, the checked read refuses it.
  const std::string blob = asset_blob_path(media.root, pdf->asset_ref).value();
  // The replacement has the same length as the original, so comparing sizes would not notice it.
  // Only a check of the content can.
  put_file(blob, std::string(kPdf.size(), 'x'));
  auto damaged = write_archive_copy(&media, target, entries);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error(), media_text::kIntegrity);
  EXPECT_EQ(get_file(target).value(), "older archive");
  EXPECT_TRUE(leftovers(dir.path()).empty());
  // The good bytes go back before the next part. Otherwise every write below would stop at the
  // integrity check and never reach the step that is meant to fail.
  put_file(blob, kPdf);

  // Each step of the file work failing in turn.
  for (Op op : {Op::CreateNew, Op::WriteAll, Op::Sync, Op::Rename}) {
    RecordingFiles rec;
    // Fails only calls whose path is a working copy, so reads from the media store go through and
    // the error can come only from writing the archive. The recorder is made anew for each
    // operation, which keeps one failure from carrying over into the next.
    rec.fail_if = [&](const Call& c, std::size_t) -> std::optional<int> {
      return c.op == op && c.path.find(".vantrel-tmp") != std::string::npos ? std::optional<int>(ENOSPC) : std::nullopt;
    };
    auto r = write_archive_copy(&media, target, entries);
    ASSERT_FALSE(r.ok()) << op_name(op);
    EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
    EXPECT_EQ(get_file(target).value(), "older archive") << op_name(op);
    EXPECT_TRUE(leftovers(dir.path()).empty()) << op_name(op);
  }
}

TEST(ArchiveWriter, NeverWritesThroughALinkPlantedBesideTheChosenFile) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  put_file(dir / "victim", "precious");
  // The old working name and every likely new one point at the victim.
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "a.zip.part").c_str()), 0);
  // Guesses the names a writer could build from its process id and a small counter. The results
  // are ignored because the links are only obstacles. The write is expected to succeed as well as
  // spare the victim, so giving up at the first occupied name would fail the test too.
  for (int i = 0; i < 4; ++i)
    (void)::symlink((dir / "victim").c_str(),
                    (dir / ("a.zip.vantrel-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(i))).c_str());
  chosen.save(dir / "a.zip");
  auto r = write_archive_copy(&media, dir / "a.zip", json::array({text_entry("x", "a")}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(get_file(dir / "victim").value(), "precious");
  EXPECT_EQ(std::filesystem::file_size(dir / "a.zip"), 101u);
}

TEST(ArchiveWriter, AFileThatChangesBetweenItsTwoReadsAbandonsTheArchive) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  std::string big = std::string("%PDF-1.4\n") + std::string(2100000, 'q');
  auto pdf = store_from_bytes(media, big, "application/pdf");
  ASSERT_TRUE(pdf.ok());
  const std::string blob = asset_blob_path(media.root, pdf->asset_ref).value();
  const std::string target = dir / "c.zip";
  chosen.save(target);
  RecordingFiles rec;
  bool changed = false;
  // The first write of the data happens after the checksum pass: change the file's tail then.
  rec.fail_if = [&](const Call& c, std::size_t) -> std::optional<int> {
    // The flag is set before the file is rewritten, so the change happens once even if that write
    // comes back through this callback. One byte far into the file goes from 'q' to 'Z' and the
    // length stays the same, so only the content can give it away. No operation is made to fail:
    // the writer has to notice by itself.
    if (c.op == Op::WriteAll && !changed) {
      changed = true;
      std::string s = get_file(blob).value();
      s[2000000] = 'Z';
      put_file(blob, s);
    }
    return std::nullopt;
  };
  auto r = write_archive_copy(&media, target, json::array({file_entry("media/p", pdf->asset_ref)}));
  // Without this the test could fail for an unrelated reason and seem to prove the point, as the
  // file would never have been altered.
  ASSERT_TRUE(changed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "That file changed while it was being written, so the archive was abandoned.");
  EXPECT_FALSE(exists(target));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// ---- The reader.

TEST(BundleNames, SafeNamesTable) {
  // The rules apply to each part of the path, not just to the whole: "dir./b" and "media/Nul.json"
  // are refused for one part. Device names count in any letter case and with any extension.
  // Control characters include DEL and the two-byte form of U+0085, and the last row is not valid
  // UTF-8.
  for (const char* bad : {"",
                          "/a",
                          "a/",
                          "media/../x",
                          "a//b",
                          "./a",
                          "x:y",
                          "a\\b",
                          "aux.txt",
                          "lpt1",
                          "AUX",
                          "con",
                          "media/Nul.json",
                          "com9.x",
                          "a.",
                          "a ",
                          "dir./b",
                          "tab\tname",
                          "del\x7fname",
                          "c1\xc2\x85name",
                          "bad\xff"})
    EXPECT_FALSE(is_safe_bundle_name(bad)) << bad;
  // The near misses. A device name has to match its whole stem, so "console.txt" and "com10" pass,
  // and so does "COM0", since only the digits 1 to 9 are reserved here. A leading dot, an inner
  // space and proper UTF-8 are also fine.
  for (const char* good :
       {"COM0", "console.txt", "lpt", "com10", "media/abc", "board.json", ".hidden", "a b", "n\xc3\xa9"})
    EXPECT_TRUE(is_safe_bundle_name(good)) << good;
}

TEST(BundleNames, PlainFilesTable) {
  // The upper sixteen bits hold a Unix mode and the low byte holds the DOS flags. A mode of zero
  // means that no Unix type was recorded, which counts as a plain file. Either half can refuse an
  // entry: the last row has a regular Unix mode but the DOS folder bit, and it is turned down.
  EXPECT_TRUE(is_plain_file_entry(0));
  EXPECT_TRUE(is_plain_file_entry(0x20));             // Windows archive bit
  EXPECT_FALSE(is_plain_file_entry(0x10));            // Windows folder
  EXPECT_TRUE(is_plain_file_entry(0100644u << 16));   // Unix regular file
  EXPECT_FALSE(is_plain_file_entry(040755u << 16));   // Unix folder
  EXPECT_FALSE(is_plain_file_entry(0120777u << 16));  // Unix symbolic link
  EXPECT_FALSE(is_plain_file_entry((0100644u << 16) | 0x10));
}

namespace {

// One damaged archive and the exact sentence the reader must answer with. The label appears only
// when a case fails.
struct HeadCase {
  const char* what;
  std::string bytes;
  std::string sentence;
};

}  // namespace

TEST(BundleReader, HostileArchivesAreRefusedWithTheirSentence) {
  const std::string m = manifest_text();
  const RawEntry manifest{"manifest.json", m}, board{"board.json", "{}"};
  std::string good = raw_zip({manifest, board});
  std::string bad_sig = good;
  // Flipping the lowest bit turns the 'P' of the signature into 'Q' and leaves everything else
  // readable. The local header is damaged in the same way below, by replacing the first byte of
  // the archive.
  bad_sig[good.find("PK\x01\x02")] ^= 1;  // the first central record's signature
  std::string no_local = raw_zip({manifest, board});
  no_local[0] = 'Q';
  // Well-formed JSON, a hundred arrays deep. It gets the same answer as broken JSON, so the limit
  // on nesting is part of parsing the manifest.
  std::string deep = std::string(100, '[') + std::string(100, ']');
  // Several rows sit one step past a limit. 21 bytes is one short of the smallest end record, and
  // 65536 trailing bytes push that record one byte further back than a comment can. Bad names are
  // refused wherever they stand, even before the manifest and even when no manifest lists them.
  // The compressed row claims method 8 while its data is plain, so the label alone decides. The
  // link row's data is the link's target.
  const std::vector<HeadCase> cases = {
      {"too short", std::string(21, 'x'), "That file is too short to be a zip."},
      {"no end record", std::string(100, 'x'), "That file has no zip end-of-directory record."},
      {"comment too long", raw_zip({manifest, board}) + std::string(65536, 'c'),
       "That file has no zip end-of-directory record."},
      {"zip64 count", raw_zip({}, "", 0xFFFF),
       "That zip uses the zip64 format, which this reader does not write or read."},
      {"directory past the end", raw_zip({manifest}, "", 3), "That zip central directory is damaged."},
      {"bad central signature", bad_sig, "That zip central directory is damaged."},
      {"name not text", raw_zip({manifest, {"m\xff", "x"}}),
       "That bundle carries a file name that is not text, so nothing was read."},
      {"dot dot", raw_zip({manifest, board, {"media/../x", "x"}}),
       "\"media/../x\" is not a name a bundle may carry, so nothing was read."},
      {"double slash", raw_zip({{"a//b", "x"}, manifest}),
       "\"a//b\" is not a name a bundle may carry, so nothing was read."},
      {"colon", raw_zip({manifest, {"x:y", "x"}}), "\"x:y\" is not a name a bundle may carry, so nothing was read."},
      {"device", raw_zip({manifest, {"aux.txt", "x"}}),
       "\"aux.txt\" is not a name a bundle may carry, so nothing was read."},
      {"lpt1", raw_zip({manifest, {"lpt1", "x"}}), "\"lpt1\" is not a name a bundle may carry, so nothing was read."},
      {"trailing dot", raw_zip({manifest, {"a.", "x"}}),
       "\"a.\" is not a name a bundle may carry, so nothing was read."},
      {"trailing space", raw_zip({manifest, {"a ", "x"}}),
       "\"a \" is not a name a bundle may carry, so nothing was read."},
      {"folder", raw_zip({manifest, {"media", "", 0, 040755u << 16}}),
       "\"media\" is a folder or a link rather than a file, so nothing was read."},
      {"link", raw_zip({manifest, {"l", "/etc/passwd", 0, 0120777u << 16}}),
       "\"l\" is a folder or a link rather than a file, so nothing was read."},
      {"deflated", raw_zip({manifest, board, {"media/x", "x", 8}}),
       "\"media/x\" is compressed, and this reader only reads stored entries."},
      {"empty archive", raw_zip({}), "That file has no bundle manifest, so it is not a bundle."},
      {"no local header", no_local, "\"manifest.json\" has no local header where the directory says it is."},
      {"manifest checksum", raw_zip({{"manifest.json", m, 0, 0, 1}, board}),
       "\"manifest.json\" failed its zip checksum, so the file is damaged."},
      {"manifest not text", raw_zip({{"manifest.json", "\xff\xfe"}, board}),
       "\"manifest.json\" is not text, so the bundle is damaged."},
      {"manifest not JSON", raw_zip({{"manifest.json", "{"}, board}),
       "That bundle manifest is not JSON, so the bundle is damaged."},
      {"manifest too deep", raw_zip({{"manifest.json", deep}, board}),
       "That bundle manifest is not JSON, so the bundle is damaged."},
      {"wrong format", raw_zip({{"manifest.json", "{\"format\":\"zip\"}"}, board}),
       "That file is not a Vantrel bundle."},
      {"array manifest", raw_zip({{"manifest.json", "[]"}, board}), "That file is not a Vantrel bundle."},
      {"board is a path", raw_zip({{"manifest.json", manifest_text(json::array(), "media/x")}, board}),
       "That bundle's manifest points at \"media/x\" for its board, which is a file inside the bundle rather than a "
       "board, so nothing was read."},
      {"no board", raw_zip({manifest}), "That bundle carries no board, so there is nothing to read."},
      {"board checksum", raw_zip({manifest, {"board.json", "{}", 0, 0, 7}}),
       "\"board.json\" failed its zip checksum, so the file is damaged."},
  };
  Chosen chosen;
  TempDir dir;
  for (const HeadCase& c : cases) {
    const std::string path = dir / "case.vanbundle";
    put_file(path, c.bytes);
    // The same path is reused with new bytes each time. Choosing it again before each read keeps
    // the refusal about the content and not about the choice.
    chosen.open(path);
    auto r = read_bundle_head(path);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.sentence) << c.what;
  }
}

TEST(BundleReader, ReadsTheHeadOfAFriendlyArchive) {
  Chosen chosen;
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    std::string board;
  };
  const std::string board2 = "{\"later\":true}";
  // The longest comment the length field can record, so the end record lies as far from the end of
  // the file as it may. One byte more is refused in the test above.
  std::string with_comment =
      raw_zip({{"manifest.json", manifest_text()}, {"board.json", "{}"}}, std::string(65535, 'c'));
  // When two entries share a name, the one later in the directory is used. The version 2 row shows
  // that the head reader does not refuse on the version number, and since its manifest names no
  // board, it also shows the fallback to "board.json".
  const std::vector<Case> cases = {
      {"comment of 65,535 bytes", with_comment, "{}"},
      {"later board wins", raw_zip({{"manifest.json", manifest_text()}, {"board.json", "{}"}, {"board.json", board2}}),
       board2},
      {"board name trimmed",
       raw_zip({{"manifest.json", manifest_text(json::array(), " board.json ")}, {"board.json", "{}"}}), "{}"},
      {"unix regular file", raw_zip({{"manifest.json", manifest_text(), 0, 0100644u << 16}, {"board.json", "{}"}}),
       "{}"},
      {"device-like names that are fine",
       raw_zip({{"manifest.json", manifest_text()}, {"board.json", "{}"}, {"COM0", ""}, {"console.txt", ""}}), "{}"},
      {"version 2 passes natively",
       raw_zip({{"manifest.json", "{\"format\":\"vantrel-bundle\",\"version\":2}"}, {"board.json", "{}"}}), "{}"},
  };
  for (const Case& c : cases) {
    put_file(dir / "ok.vanbundle", c.bytes);
    chosen.open(dir / "ok.vanbundle");
    // The leading space is trimmed before the path is compared with the chosen one, and the answer
    // holds the trimmed path.
    auto r = read_bundle_head(" " + (dir / "ok.vanbundle"));
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(r.value()["path"], dir / "ok.vanbundle") << c.what;
    EXPECT_EQ(r.value()["board"], c.board) << c.what;
  }
  // A manifest whose board is a number reads "board.json".
  put_file(dir / "n.vanbundle",
           raw_zip({{"manifest.json", "{\"format\":\"vantrel-bundle\",\"board\":5}"}, {"board.json", "{\"n\":1}"}}));
  chosen.open(dir / "n.vanbundle");
  EXPECT_EQ(read_bundle_head(dir / "n.vanbundle").value()["board"], "{\"n\":1}");
}

TEST(BundleReader, OnlyAChosenFileIsReadAndCapsHoldWithoutReading) {
  Chosen chosen;
  TempDir dir;
  put_file(dir / "b.vanbundle", raw_zip({{"manifest.json", manifest_text()}, {"board.json", "{}"}}));
  // The file exists and is well formed, so the missing choice is the only reason left to refuse
  // it.
  EXPECT_EQ(read_bundle_head(dir / "b.vanbundle").error(),
            "That file was not the one chosen in the picker, so nothing was read.");
  // A manifest of 32 MiB and one byte is refused from the directory alone.
  put_file(dir / "big.vanbundle", raw_zip({{"manifest.json", std::string(33554433, ' ')}, {"board.json", "{}"}}));
  chosen.open(dir / "big.vanbundle");
  EXPECT_EQ(read_bundle_head(dir / "big.vanbundle").error(),
            "\"manifest.json\" is too large to be the JSON a bundle carries, so nothing was read.");
  // Sizes that do not fit the file.
  std::string lying = raw_zip({{"manifest.json", manifest_text()}, {"board.json", "{}"}});
  // Counts back from the end: 22 bytes of end record, then the last central record of 46 bytes
  // plus the ten letters of "board.json". Offset 24 in that record is the uncompressed size. The
  // compressed size at offset 20 keeps its true value of 2, so the total in the expected sentence
  // is a sum of uncompressed sizes.
  const std::size_t board_rec = lying.size() - 22 - (46 + 10);
  lying.replace(board_rec + 24, 4, le32(1000000));
  put_file(dir / "lying.vanbundle", lying);
  chosen.open(dir / "lying.vanbundle");
  EXPECT_EQ(read_bundle_head(dir / "lying.vanbundle").error(),
            "That bundle says it holds " + std::to_string(manifest_text().size() + 1000000) +
                " bytes of files inside a file of " + std::to_string(lying.size()) + " bytes, so it is damaged.");
}

// ---- Restore.

TEST(BundleRestore, RestoresListedEntriesAndReportsEachFailureOnItsOwn) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  // Dropping seven characters removes the "sha256:" prefix, and the bare hash becomes the entry's
  // name under media/.
  auto path_of = [](const std::string& bytes) { return "media/" + sha256_ref_of(bytes).substr(7); };
  // The literal is split after \x7f because 'E' is a hex digit and would otherwise be read as part
  // of the escape. The explicit length covers the seven header bytes. The hash and checksum of
  // this file are correct, so only its content or type can be the reason it is refused.
  const std::string elf = std::string(
                              "\x7f"
                              "ELF\x02\x01\x01",
                              7) +
                          std::string(100, '\0');
  // Already in the store before the restore starts. It must still be reported as restored and not
  // as a failure or a duplicate.
  const std::string already = kPdf + "already";
  ASSERT_TRUE(store_from_bytes(media, already, "application/pdf").ok());
  json assets = json::array();
  for (auto [bytes, mime] : std::vector<std::pair<std::string, std::string>>{{kPng, "image/png"},
                                                                             {kPdf, "application/pdf"},
                                                                             {elf, "application/octet-stream"},
                                                                             {already, "application/pdf"},
                                                                             {"listed twice", "text/plain"},
                                                                             {"not carried", "text/plain"}})
    assets.push_back(json{{"ref", sha256_ref_of(bytes)}, {"path", path_of(bytes)}, {"mime", mime}});
  const std::string twice = path_of("listed twice");
  // The entry listed twice comes first with content that does not match its reference and later
  // with the right content. Only the later one is used, so the first causes neither a failure nor
  // a stored file. The unlisted image is a good file that the manifest does not mention. "not
  // carried" is the opposite, listed but absent, and appears in neither result.
  std::string zip = raw_zip({{"manifest.json", manifest_text(assets)},
                             {"board.json", "{}"},
                             {path_of(kPng), kPng},
                             {twice, "first copy"},
                             {path_of(kPdf), kPdf, 0, 0, 12345},  // altered after writing
                             {path_of(elf), elf},
                             {"media/unlisted", kPng + "x"},
                             {path_of(already), already},
                             {twice, "listed twice"}});
  put_file(dir / "r.vanbundle", zip);
  chosen.open(dir / "r.vanbundle");
  // No media host at all is an error for the whole call, with the same sentence the writer gives.
  EXPECT_EQ(restore_bundle_assets(nullptr, dir / "r.vanbundle").error(),
            "Media storage has not finished starting, so nothing was done. Try again in a moment.");
  auto report = restore_bundle_assets(&media, dir / "r.vanbundle");
  ASSERT_TRUE(report.ok()) << report.error();
  json restored = report.value()["restored"], failed = report.value()["failed"];
  ASSERT_EQ(restored.size(), 3u) << report->dump(1);
  EXPECT_EQ(restored[0],
            (json{{"name", path_of(kPng)}, {"assetRef", sha256_ref_of(kPng)}, {"byteLength", kPng.size()}}));
  EXPECT_EQ(restored[1]["assetRef"], sha256_ref_of(already));
  EXPECT_EQ(restored[2], (json{{"name", twice}, {"assetRef", sha256_ref_of("listed twice")}, {"byteLength", 12}}));
  ASSERT_EQ(failed.size(), 2u) << report->dump(1);
  EXPECT_EQ(failed[0],
            (json{{"name", path_of(kPdf)},
                  {"reason", "\"" + path_of(kPdf) + "\" failed its zip checksum, so the file is damaged."}}));
  EXPECT_EQ(failed[1]["name"], path_of(elf));
  EXPECT_FALSE(read_asset_info(media, sha256_ref_of(elf)).ok());
  EXPECT_FALSE(read_asset_info(media, sha256_ref_of(kPng + "x")).ok());  // not listed: not stored
  EXPECT_FALSE(read_asset_info(media, sha256_ref_of("first copy")).ok());
  EXPECT_TRUE(read_asset_info(media, sha256_ref_of(kPng)).ok());
  // Files are staged before they are kept, so an empty staging folder shows that the refused
  // entries were cleaned up as well as the accepted ones.
  EXPECT_TRUE(names_in(media.root + "/staging").empty());
}

TEST(BundleRestore, AHostileBundleStoresNothingAndOffMediaFailsEachEntry) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  json assets = json::array({json{{"ref", sha256_ref_of(kPng)}, {"path", "media/a"}, {"mime", "image/png"}}});
  // The bad name comes after an image that could be restored. Nothing may be stored until every
  // name in the directory has been checked, or the image would already be in the store by the time
  // the refusal came.
  put_file(
      dir / "h.vanbundle",
      raw_zip({{"manifest.json", manifest_text(assets)}, {"board.json", "{}"}, {"media/a", kPng}, {"x/../y", "x"}}));
  chosen.open(dir / "h.vanbundle");
  EXPECT_EQ(restore_bundle_assets(&media, dir / "h.vanbundle").error(),
            "\"x/../y\" is not a name a bundle may carry, so nothing was read.");
  EXPECT_FALSE(read_asset_info(media, sha256_ref_of(kPng)).ok());

  put_file(dir / "ok.vanbundle",
           raw_zip({{"manifest.json", manifest_text(assets)}, {"board.json", "{}"}, {"media/a", kPng}}));
  chosen.open(dir / "ok.vanbundle");
  // A host that exists but is unavailable is treated differently from a null one: the call
  // succeeds, and each asset fails with the host's own sentence.
  MediaHost off = MediaHost::unavailable("media_storage_unavailable", media_text::kNoRuntimeFolder);
  auto report = restore_bundle_assets(&off, dir / "ok.vanbundle");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value()["failed"],
            json::array({json{{"name", "media/a"}, {"reason", media_text::kNoRuntimeFolder}}}));
}

TEST(BundleReader, ABundleTheDiskFailsToReadGivesItsSentenceAndStoresNothing) {
  Chosen chosen;
  TempDir dir;
  MediaHost media = open_media_root(dir / "home");
  const std::string clip = std::string("\x1A\x45\xDF\xA3", 4) + std::string(200000, 'v');  // several pieces
  json assets = json::array({json{{"ref", sha256_ref_of(clip)}, {"path", "media/c"}, {"mime", "video/webm"}}});
  const std::string bundle = dir / "f.vanbundle";
  put_file(bundle, raw_zip({{"manifest.json", manifest_text(assets)}, {"board.json", "{}"}, {"media/c", clip}}));
  chosen.open(bundle);

  // Opening and measuring the file, and its first read.
  struct Case {
    Op op;
    int code;
    std::string sentence;
  };
  const Case head_cases[] = {
      {Op::OpenRead, EACCES, "That bundle could not be opened: Permission denied"},
      {Op::StatHandle, EIO, "That bundle could not be measured: Input/output error"},
      {Op::ReadAt, EIO, "That bundle could not be read: Input/output error"},
  };
  for (const Case& c : head_cases) {
    RecordingFiles disk;
    // Matching on the path as well as the operation leaves the media store's own files alone.
    disk.fail_if = [&](const Call& call, std::size_t) -> std::optional<int> {
      return call.op == c.op && call.path == bundle ? std::optional<int>(c.code) : std::nullopt;
    };
    EXPECT_EQ(read_bundle_head(bundle).error(), c.sentence) << op_name(c.op);
  }

  // Every read of the restore fails in turn: each answers a sentence, and the clip is stored only
  // when no read failed.
  std::size_t reads = 0;
  {
    // The counting run has a store of its own because it really does restore the clip. In the main
    // store that would defeat the check below that the clip is absent after each failed read.
    MediaHost counting = open_media_root(dir / "counting");
    RecordingFiles count;
    ASSERT_TRUE(restore_bundle_assets(&counting, bundle).ok());
    // Adds one for each read of the bundle itself. The total is the number of rounds the loop
    // below has to make.
    for (const Call& call : count.calls) reads += call.op == Op::ReadAt && call.path == bundle;
  }
  std::set<std::string> reasons;
  for (std::size_t failing = 0; failing < reads; ++failing) {
    std::size_t seen = 0;
    // A placeholder, so the result outlives the inner block. The failing disk is removed when that
    // block ends, before the store is inspected, so those checks cannot be hit by the injected
    // error.
    Result<json, std::string> report = err(std::string("not run"));
    {
      RecordingFiles disk;
      disk.fail_if = [&](const Call& call, std::size_t) -> std::optional<int> {
        // The counter moves only when the first two tests are false, that is, for a read of the
        // bundle. Reads are thus numbered from zero, and just the one equal to `failing` gets an
        // error while those before and after it work.
        if (call.op != Op::ReadAt || call.path != bundle || seen++ != failing) return std::nullopt;
        return EIO;
      };
      report = restore_bundle_assets(&media, bundle);
    }
    const std::string said = report.ok() ? report.value()["failed"].dump() : report.error();
    // A failed read can end the whole call or just the one asset, depending on how far the restore
    // had got. Both forms are accepted and their sentences go into one set.
    if (report.ok()) {
      ASSERT_EQ(report.value()["failed"].size(), 1u) << "read " << failing << ": " << report->dump();
      reasons.insert(report.value()["failed"][0]["reason"].get<std::string>());
    } else {
      reasons.insert(report.error());
    }
    EXPECT_FALSE(read_asset_info(media, sha256_ref_of(clip)).ok()) << "read " << failing << ": " << said;
    EXPECT_TRUE(!exists(media.root + "/staging") || names_in(media.root + "/staging").empty()) << "read " << failing;
  }
  // The set is compared exactly. A new sentence fails the test, and so does one that no longer
  // turns up, which would mean that a stage of the restore was not reached by any failing read.
  EXPECT_EQ(reasons, (std::set<std::string>{
                         "That bundle could not be read: Input/output error",
                         "\"manifest.json\" could not be read out of the bundle: Input/output error",
                         "\"manifest.json\" is truncated inside the zip.",
                         "\"media/c\" could not be read out of the bundle: Input/output error",
                         media_text::kSourceReadFailed,
                     }));
  // The same store, with no errors injected. After all those failed attempts nothing left behind
  // may keep the clip from being restored.
  EXPECT_TRUE(restore_bundle_assets(&media, bundle).ok());
  EXPECT_TRUE(read_asset_info(media, sha256_ref_of(clip)).ok());
}

TEST(BundleRoundTrip, WhatTheWriterWritesTheReaderRestoresIntoAFreshStore) {
  Chosen chosen;
  TempDir dir;
  MediaHost here = open_media_root(dir / "here");
  std::string clip = std::string("\x1A\x45\xDF\xA3", 4) + std::string(1500000, 'v');  // WebM-like head
  std::vector<std::pair<std::string, std::string>> files = {
      {kPng, "image/png"}, {kPdf, "application/pdf"}, {clip, "video/webm"}};
  json rows = json::array(), entries = json::array();
  std::vector<std::string> refs;
  for (auto& [bytes, mime] : files) {
    auto stored = store_from_bytes(here, bytes, mime);
    ASSERT_TRUE(stored.ok()) << stored.error().sentence;
    refs.push_back(stored->asset_ref);
    // The manifest rows use the type the store recorded, not the one passed in. The path here has
    // to equal the entry name used below, since that is how the restore ties a row to its data.
    rows.push_back(
        json{{"ref", stored->asset_ref}, {"path", "media/" + stored->asset_ref.substr(7)}, {"mime", stored->mime}});
  }
  entries.push_back(text_entry("manifest.json", manifest_text(rows)));
  entries.push_back(text_entry("board.json", "{\"nodes\":{}}\n"));
  // The files follow the manifest and the board, in the same order as the rows. The checks at the
  // end index the restored list by that order.
  for (std::size_t i = 0; i < refs.size(); ++i) entries.push_back(file_entry(rows[i]["path"], refs[i]));
  chosen.save(dir / "trip.vanbundle");
  ASSERT_TRUE(write_archive_copy(&here, dir / "trip.vanbundle", entries).ok());

  // A separate, empty store, so each file found in it at the end must have come out of the
  // archive.
  MediaHost there = open_media_root(dir / "there");
  chosen.open(dir / "trip.vanbundle");
  EXPECT_EQ(read_bundle_head(dir / "trip.vanbundle").value()["board"], "{\"nodes\":{}}\n");
  auto report = restore_bundle_assets(&there, dir / "trip.vanbundle");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report.value()["failed"], json::array());
  ASSERT_EQ(report.value()["restored"].size(), 3u);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(report.value()["restored"][i]["assetRef"], refs[i]);
    // Compares the bytes themselves, and so does not rely on the hashes agreeing.
    EXPECT_EQ(read_asset_bytes(there, refs[i]).value().bytes, files[i].first);
  }
}
