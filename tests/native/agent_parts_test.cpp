// What every agent seat shares: the kept transcript, the launch line, and the message parts with
// their pictures read out of the media store.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "media/media.h"
#include "media/media_store.h"
#include "seats/acp_parts.h"
#include "seats/resident_bridge_launch_line.h"
#include "seats/resident_bridge_transcript.h"
#include "test_support.h"

using namespace vantrel;

namespace {

// Fills only the stream, the text and the optional summary. Every other field keeps its default,
// which the JSON test relies on when it sets them one at a time.
TranscriptEntry entry(std::string text, std::optional<std::string> human = std::nullopt) {
  TranscriptEntry e;
  e.stream = "stdout";
  e.text = std::move(text);
  e.human = std::move(human);
  return e;
}

}  // namespace

// Two limits work side by side, a count of 400 and a byte budget, and both drop from the front.
// After 401 pushes the entry "0" is gone, so the front is "1".
TEST(Transcript, KeepsTheNewest400EntriesWithinTheByteBudget) {
  Transcript t;
  for (int i = 0; i < 401; ++i) push_transcript_entry(t, entry(std::to_string(i)));
  ASSERT_EQ(t.entries.size(), 400u);
  EXPECT_EQ(t.entries.front().text, "1");
  EXPECT_EQ(t.entries.back().text, "400");

  // 4000-byte texts: 131 fit in 524,288 bytes, the 132nd pushes the oldest out.
  Transcript big;
  // 131 × 4000 is 524,000, which leaves 288 bytes spare. The next entry would make 528,000, so the
  // oldest is dropped and its 4000 bytes must come off the running total as well.
  for (int i = 0; i < 132; ++i) push_transcript_entry(big, entry(std::string(4000, 'a' + i % 26)));
  EXPECT_EQ(big.entries.size(), 131u);
  EXPECT_EQ(big.bytes, 131u * 4000);
  // The summary counts too.
  push_transcript_entry(big, entry("", std::string(4000, 'h')));
  // The text of this entry is empty, so the size stays at 131 only if the 4000 bytes of its
  // summary are charged. Counting text alone would let it grow to 132.
  EXPECT_EQ(big.entries.size(), 131u);

  // One entry larger than the whole budget stays, alone.
  push_transcript_entry(big, entry(std::string(600000, 'x')));
  // Dropping stops at the newest entry, even when that one alone is over budget. A transcript that
  // has been pushed to therefore never ends up empty.
  ASSERT_EQ(big.entries.size(), 1u);
  EXPECT_EQ(big.bytes, 600000u);
  push_transcript_entry(big, entry("after"));
  // With the five new bytes the total would be 600,005, so the oversized entry is now the oldest
  // and is the one to go.
  ASSERT_EQ(big.entries.size(), 1u);
  EXPECT_EQ(big.entries.front().text, "after");
  EXPECT_EQ(big.bytes, 5u);
}

TEST(Transcript, ClipsTextsAtACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t kept;
    bool clipped;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // The limit is 4000 bytes, not characters. In the third case the euro sign fills bytes 3998 to
  // 4000, so a cut at 4000 would split it and the text ends at 3998 instead. In the fourth it ends
  // exactly at the limit and stays whole.
  for (const Case& c : {
           Case{std::string(4000, 'a'), 4000, false},
           Case{std::string(4001, 'a'), 4000, true},
           Case{std::string(3998, 'a') + euro, 3998, true},  // 4001 bytes, the character starts at 3998
           Case{std::string(3997, 'a') + euro, 4000, false},
           Case{"", 0, false},
       }) {
    ClippedText got = clip_transcript_text(c.text);
    EXPECT_EQ(got.text.size(), c.kept) << c.text.size();
    // The result is a pure prefix with no ellipsis added, so the flag is the only sign that
    // something was cut.
    EXPECT_EQ(got.text, c.text.substr(0, c.kept));
    EXPECT_EQ(got.clipped, c.clipped) << c.text.size();
  }
}

// Each call appends one object to the list it is given. The dump is compared as a whole, so the
// order of the keys is fixed too.
TEST(Transcript, JsonFormNamesOnlyWhatIsSet) {
  json list = json::array();
  TranscriptEntry err = entry("boom");
  err.stream = "stderr";
  err.at_ms = 7;
  transcript_entry_json(err, list);
  TranscriptEntry full = entry("line", "replied \"x\"");
  full.at_ms = 9;
  full.clipped = true;
  full.method = "assistant";
  // False is a set value here and must be written out, unlike a field that was never set, which is
  // left out of the first object.
  full.handled = false;
  transcript_entry_json(full, list);
  EXPECT_EQ(
      list.dump(),
      R"([{"atMs":7,"stream":"stderr","text":"boom"},)"
      R"({"atMs":9,"stream":"stdout","text":"line","clipped":true,"method":"assistant","handled":false,"human":"replied \"x\""}])");
}

TEST(LaunchLine, QuotesForAPosixShell) {
  struct Case {
    std::string arg, quoted;
  };
  // An argument stays bare only when all its characters are plain ones. The empty string needs ''
  // or the shell would drop the argument, and a single quote closes the quoting, is escaped, and
  // opens it again. Brackets and non-ASCII bytes are quoted as well.
  for (const Case& c : {
           Case{"--model", "--model"},
           Case{"/usr/local/bin/claude", "/usr/local/bin/claude"},
           Case{"a@b%c+d=e:f,g.h/i_j-k", "a@b%c+d=e:f,g.h/i_j-k"},
           Case{"", "''"},
           Case{"two words", "'two words'"},
           Case{"it's", "'it'\\''s'"},
           Case{"{\"fastMode\":true}", "'{\"fastMode\":true}'"},
           Case{"$HOME", "'$HOME'"},
           Case{"claude-opus-5[1m]", "'claude-opus-5[1m]'"},
           Case{"line\nbreak", "'line\nbreak'"},
           Case{"caf\xC3\xA9", "'caf\xC3\xA9'"},
       })
    EXPECT_EQ(quote_shell_arg(c.arg), c.quoted) << c.arg;
  // The program path goes through the same quoting as its arguments, so a space in a folder name
  // does not split it.
  EXPECT_EQ(format_launch_line("/opt/my tools/claude", {"-p", "", "a b"}), "'/opt/my tools/claude' -p '' 'a b'");
}

TEST(LaunchLine, NoteAddsTheLineBreakSentenceOnlyWhenNeeded) {
  const std::string base =
      "Quoted the way this system takes it. Pasting it will NOT reproduce this seat: the omitted environment is part "
      "of the launch, and the app starts the child with no console.";
  EXPECT_EQ(launch_line_note({"-p", "x"}), base);
  const std::string broken =
      base + " One or more arguments contain a line break, so this cannot be pasted as a single line at all.";
  EXPECT_EQ(launch_line_note({"-p", "a\nb"}), broken);
  // A carriage return counts as a line break just like a newline, and two broken arguments still
  // add the sentence once.
  EXPECT_EQ(launch_line_note({"a\rb", "c\nd"}), broken);
}

TEST(MessageParts, PicturesTravelOrBecomeNotes) {
  const std::string png(100, 'p');
  // The sizes sit around the limit of 3,500,000 bytes: "edge" is exactly on it and still travels,
  // while "over" is one byte past it.
  std::map<std::string, StoredPicture> store = {
      {"ok", {"image/png", png}},
      {"heic", {"image/heic", "x"}},
      {"empty", {"image/gif", ""}},
      {"edge", {"image/webp", std::string(3500000, 'w')}},
      {"over", {"image/jpeg", std::string(3500001, 'j')}},
      {"big", {"image/jpeg", std::string(4260000, 'j')}},
  };
  std::vector<std::string> asked;
  PictureReader reader = [&](const std::string& ref) -> std::optional<StoredPicture> {
    asked.push_back(ref);
    auto it = store.find(ref);
    if (it == store.end()) return std::nullopt;
    return it->second;
  };
  // Sixteen parts go in and nine come out. Those without a usable type, the blank or missing texts
  // and the video vanish without a note, while each image yields either a picture or a sentence
  // saying why not.
  const json parts = json::parse(R"([
    "not an object", 7, {"text": "no type"}, {"type": 3, "text": "numeric type"},
    {"type": "text", "text": "  keep my spaces  "},
    {"type": "text", "text": " \t\n"}, {"type": "text"},
    {"type": "image", "assetRef": "ok", "label": "Plan"},
    {"type": "image", "assetRef": "gone", "label": "  "},
    {"type": "image", "label": "No ref"},
    {"type": "image", "assetRef": "heic", "label": "Photo"},
    {"type": "image", "assetRef": "empty"},
    {"type": "image", "assetRef": "edge", "label": "Edge"},
    {"type": "image", "assetRef": "over", "label": "Over"},
    {"type": "image", "assetRef": "big", "label": "Big"},
    {"type": "video", "assetRef": "ok"}
  ])");
  std::vector<PromptPart> got = attach_picture_parts(parts, reader);
  // Without a lookup each image is read, in message order, because its size is known only from its
  // bytes. A missing assetRef reaches the reader as an empty string.
  EXPECT_EQ(asked, (std::vector<std::string>{"ok", "gone", "", "heic", "empty", "edge", "over", "big"}));
  ASSERT_EQ(got.size(), 9u);
  auto text_of = [&](std::size_t i) {
    EXPECT_EQ(got[i].kind, PromptPart::Kind::Text) << i;
    return got[i].text;
  };
  // Whitespace decides only whether a text counts as blank; a text that is kept is passed on
  // untrimmed.
  EXPECT_EQ(text_of(0), "  keep my spaces  ");
  EXPECT_EQ(got[1].kind, PromptPart::Kind::Picture);
  EXPECT_EQ(got[1].mime, "image/png");
  EXPECT_EQ(decode_base64_strict(got[1].base64).value_or(""), png);
  // The label was two spaces, which is treated like no label, so the sentence falls back to "a
  // picture".
  EXPECT_EQ(text_of(2), "(a picture could not be read out of this app's store, so it is not attached.)");
  EXPECT_EQ(text_of(3), "(No ref could not be read out of this app's store, so it is not attached.)");
  EXPECT_EQ(text_of(4),
            "(Photo is image/heic, which neither seat accepts as a picture, so it is not attached. The types that work "
            "are image/png, image/jpeg, image/gif, image/webp.)");
  EXPECT_EQ(text_of(5), "(a picture is empty in this app's store, so it is not attached.)");
  EXPECT_EQ(got[6].kind, PromptPart::Kind::Picture);
  // Base64 turns every started group of three bytes into four characters: 3,500,000 bytes make
  // 1,166,667 groups, hence 4,666,668.
  EXPECT_EQ(got[6].base64.size(), 4666668u);
  // Just past the limit the sentence gives exact bytes, since in megabytes both figures would read
  // 3.5.
  EXPECT_EQ(text_of(7),
            "(Over is 3,500,001 bytes, over the 3,500,000 bytes a picture may be to travel with a message, so it is "
            "not attached.)");
  // 4,260,000 bytes reads as 4.2 MB, so the figure is cut to one decimal and not rounded up to
  // 4.3.
  EXPECT_EQ(text_of(8),
            "(Big is 4.2 MB, over the 3.5 MB a picture may be to travel with a message, so it is not attached.)");
  // Anything but a list gives no parts and does not throw.
  EXPECT_TRUE(attach_picture_parts(nullptr, reader).empty());
  EXPECT_TRUE(attach_picture_parts(json::object(), reader).empty());
}

// The store's record decides before any byte is read, and the pictures of one message stop
// once their Base64 would pass the budget.
TEST(MessageParts, RecordsRefuseUnreadAndTheBudgetLeavesTheRestOff) {
  std::vector<std::string> read;
  PictureReader reader = [&](const std::string& ref) -> std::optional<StoredPicture> {
    read.push_back(ref);
    return StoredPicture{"image/png", std::string(300, 'p')};
  };
  // The record carries a type and a size but no bytes, which is enough to refuse a picture before
  // the reader is called.
  PictureLookup lookup = [](const std::string& ref) -> std::optional<PictureRecord> {
    if (ref == "huge") return PictureRecord{"image/png", 9000000};
    if (ref == "gone") return std::nullopt;
    return PictureRecord{"image/png", 300};
  };
  json parts = json::parse(R"([
    {"type": "image", "assetRef": "huge", "label": "Huge"},
    {"type": "image", "assetRef": "gone"},
    {"type": "image", "assetRef": "a"},
    {"type": "image", "assetRef": "b", "label": "B"},
    {"type": "image", "assetRef": "c", "label": "C"}
  ])");
  // 400 Base64 characters each: the budget holds one.
  std::vector<PromptPart> got = attach_picture_parts(parts, reader, lookup, 700);
  ASSERT_EQ(got.size(), 5u);
  // Only "a" is read. "huge" fails on its recorded size and "gone" has no record, while "b" would
  // bring the total to 800 characters against a budget of 700, worked out from the recorded 300
  // bytes.
  EXPECT_EQ(read, (std::vector<std::string>{"a"}));
  EXPECT_EQ(got[0].text,
            "(Huge is 9.0 MB, over the 3.5 MB a picture may be to travel with a message, so it is not attached.)");
  EXPECT_EQ(got[1].text, "(a picture could not be read out of this app's store, so it is not attached.)");
  EXPECT_EQ(got[2].kind, PromptPart::Kind::Picture);
  EXPECT_EQ(got[3].text, "(B was left off to keep this message under 24 MB, so it is not attached.)");
  EXPECT_EQ(got[4].text, "(C was left off to keep this message under 24 MB, so it is not attached.)");
}

TEST(MessageParts, TheMediaStoreReaderGivesStoredBytesOrNothing) {
  // The length is given explicitly for the eight signature bytes. What follows is not a real
  // image, so the type reported below cannot depend on decoding the pixels.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "pretend pixels";
  MediaHost host = open_media_root(vt::scratch_dir() + "/home");
  auto stored = store_from_bytes(host, png, std::nullopt);
  ASSERT_TRUE(stored.ok()) << stored.error().code;
  auto read = read_attached_asset(&host, stored->asset_ref);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mime, "image/png");
  EXPECT_EQ(read->bytes, png);
  // No host, a reference that was not stored, an empty reference and an unavailable host all give
  // the same empty answer, so a caller needs just one check.
  EXPECT_FALSE(read_attached_asset(nullptr, stored->asset_ref));
  EXPECT_FALSE(read_attached_asset(&host, "sha256:" + std::string(64, 'a')));
  EXPECT_FALSE(read_attached_asset(&host, ""));
  MediaHost off = MediaHost::unavailable("media_storage_unavailable", "off");
  EXPECT_FALSE(read_attached_asset(&off, stored->asset_ref));
  auto record = look_up_attached_asset(&host, stored->asset_ref);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mime, "image/png");
  // The recorded size must equal the stored byte count, because size refusals and the Base64
  // budget are worked out from it without reading the picture.
  EXPECT_EQ(record->size, png.size());
  EXPECT_FALSE(look_up_attached_asset(&off, stored->asset_ref));
  EXPECT_FALSE(look_up_attached_asset(&host, ""));
}
