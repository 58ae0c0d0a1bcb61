// Board identities and the native judgement of a board file copy.
#include "storage/board_identity.h"

#include <gtest/gtest.h>

using namespace vantrel;

TEST(BoardIdentity, ChecksTrimmedLowercaseHex) {
  struct Case {
    std::string text;
    std::string answer;  // the identity, or the reason
  };
  const std::string id = "0123456789abcdef0123456789abcdef";
  // Trimming comes first, then length, then the character set, then the reserved value. That is
  // why 31 valid characters get the length reason, and 32 zeros, which are valid hex, get past the
  // first checks and need their own refusal.
  const Case cases[] = {
      {id, id},
      {id + "\n", id},
      {"\xe3\x80\x80 " + id + "\t", id},  // ideographic space counts as white space
      {id.substr(1), "a board identity must be exactly 32 lowercase hex characters"},
      {"", "a board identity must be exactly 32 lowercase hex characters"},
      {"0123456789ABCDEF0123456789ABCDEF", "a board identity must be lowercase hexadecimal"},
      {"0123456789abcdef0123456789abcdeg", "a board identity must be lowercase hexadecimal"},
      {std::string(32, '0'), "the all-zero board identity is reserved"},
  };
  for (const Case& c : cases) {
    auto r = validate_board_identity(c.text);
    // Identity and reason share one column. No reason is itself 32 hex characters, so a refusal
    // cannot be mistaken for an accepted identity.
    EXPECT_EQ(r.ok() ? r.value() : r.error(), c.answer) << c.text;
  }
}

TEST(BoardVerifier, JudgesTheEnvelopeInOrder) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string other = "fedcba9876543210fedcba9876543210";
  auto doc = [](const std::string& identity) { return "{\"identity\": " + identity + ", \"nodes\": []}"; };
  const std::string malformed = "That file's board identity is malformed (";
  struct Case {
    std::string text;
    FileVerdict::Kind kind;
    std::string reason;  // exact, or a prefix when it ends in "("
  };
  // The version is judged before the other fields: schema 2 with no id and an unknown field is
  // Newer, not malformed. A version of 0 gets a sentence of its own, while "1" and -1 are checked
  // only up to the opening bracket. The fork source is compared after trimming, so a space before
  // the board's own id still makes it a fork of itself.
  const Case cases[] = {
      {doc("{\"schemaVersion\": 1, \"id\": \"" + id + "\"}"), FileVerdict::Kind::Ok, ""},
      {doc("{\"schemaVersion\": 1, \"id\": \"" + id + "\\n\"}"), FileVerdict::Kind::Ok, ""},
      {doc("{\"schemaVersion\": 1, \"id\": \"" + id + "\", \"forkOf\": null}"), FileVerdict::Kind::Ok, ""},
      {doc("{\"schemaVersion\": 1, \"id\": \"" + id + "\", \"forkOf\": \"" + other + "\"}"), FileVerdict::Kind::Ok, ""},
      {"{\"identity\": ", FileVerdict::Kind::Bad, "That file is not readable as a board: "},
      {"[1]", FileVerdict::Kind::Bad, "That file is not a document."},
      {"{\"nodes\": []}", FileVerdict::Kind::Bad, "That file has no board identity, so it is not a VanTrel board."},
      {doc("null"), FileVerdict::Kind::Bad, "That file has no board identity, so it is not a VanTrel board."},
      {doc("{\"schemaVersion\": 2, \"surprise\": true}"), FileVerdict::Kind::Newer, ""},
      {doc("{\"schemaVersion\": 1, \"id\": \"" + id + "\", \"extra\": 1}"), FileVerdict::Kind::Bad,
       malformed + "unknown field `extra`, expected one of `schemaVersion`, `id`, `forkOf`), so it cannot be opened."},
      {doc("{\"schemaVersion\": 1, \"id\": \"" + id + "\", \"id\": \"" + id + "\"}"), FileVerdict::Kind::Bad,
       malformed + "duplicate field `id`), so it cannot be opened."},
      {doc("{\"schemaVersion\": 1}"), FileVerdict::Kind::Bad,
       malformed + "missing field `id`), so it cannot be opened."},
      {doc("{\"id\": \"" + id + "\"}"), FileVerdict::Kind::Bad,
       malformed + "missing field `schemaVersion`), so it cannot be opened."},
      {doc("{\"schemaVersion\": \"1\", \"id\": \"" + id + "\"}"), FileVerdict::Kind::Bad, malformed},
      {doc("{\"schemaVersion\": -1, \"id\": \"" + id + "\"}"), FileVerdict::Kind::Bad, malformed},
      {doc("{\"schemaVersion\": 0, \"id\": \"" + id + "\"}"), FileVerdict::Kind::Bad,
       malformed + "the schema version is not a counting number), so it cannot be opened."},
      {doc("{\"schemaVersion\": 1, \"id\": \"" + std::string(32, '0') + "\"}"), FileVerdict::Kind::Bad,
       malformed + "the all-zero board identity is reserved), so it cannot be opened."},
      {doc("{\"schemaVersion\": 1, \"id\": \"0123456789ABCDEF0123456789ABCDEF\"}"), FileVerdict::Kind::Bad,
       malformed + "a board identity must be lowercase hexadecimal), so it cannot be opened."},
      {doc("{\"schemaVersion\": 1, \"id\": \"" + id + "\", \"forkOf\": \" " + id + "\"}"), FileVerdict::Kind::Bad,
       "That board records an impossible fork source, so it cannot be opened."},
      {doc("[]"), FileVerdict::Kind::Bad, malformed},
  };
  for (const Case& c : cases) {
    FileVerdict v = verify_board_text(c.text);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    if (c.kind == FileVerdict::Kind::Newer) {
      EXPECT_EQ(v.found, 2);
      EXPECT_EQ(v.reads, 1);
    }
    // Cases with an empty reason, the accepted and the newer ones, are settled by the checks
    // above.
    if (c.reason.empty()) continue;
    // An expected text ending in an open bracket or a space stops where the JSON reader's own
    // wording would begin, so only the part before it is compared. The others must match in full.
    if (c.reason.back() == '(' || c.reason.back() == ' ') {
      EXPECT_EQ(v.reason.rfind(c.reason, 0), 0u) << c.text << "\n" << v.reason;
    } else {
      EXPECT_EQ(v.reason, c.reason) << c.text;
    }
  }
}

TEST(BoardVerifier, DeepNestingIsRefusedNotFollowed) {
  std::string deep = "{\"identity\": {\"schemaVersion\": 1, \"id\": \"0123456789abcdef0123456789abcdef\"}, \"n\": ";
  // The brackets balance and the identity in front of them is valid, so depth is the only ground
  // for refusal. A reader that recursed once per bracket could exhaust the stack at 100000 levels,
  // which would end the test run instead of giving a verdict.
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  FileVerdict v = verify_board_text(deep);
  EXPECT_EQ(v.kind, FileVerdict::Kind::Bad);
  EXPECT_NE(v.reason.find("nesting deeper than"), std::string::npos) << v.reason;
}
