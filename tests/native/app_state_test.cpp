// The application state file: its verifier, the consistency rules, the start-up load and the
// first-run seed.
#include "storage/app_state.h"

#include <gtest/gtest.h>

#include "storage_fixtures.h"

using namespace vantrel;
using namespace storage_test;

namespace {
// Two distinct identities of 32 hex digits, so that a case can repeat a key without repeating an
// identity.
const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kId2 = "fedcba9876543210fedcba9876543210";
// Nothing is escaped, so neither argument may hold a quote or a backslash.
std::string row(const std::string& id, const std::string& key) {
  return "{\"identity\": \"" + id + "\", \"key\": \"" + key + "\"}";
}
}  // namespace

// The schema number is judged first. A higher one is answered as newer without looking further,
// which is why a null recents list is no problem there but is refused under schema 1.
TEST(StateVerifier, AnswersSchemaThenConsistency) {
  struct Case {
    std::string text;
    FileVerdict::Kind kind;
    std::string reason;
  };
  // Zero and negative numbers get different reasons: 0 is a number that does not count, while -1
  // is treated as no number at all. For the active identity the order is its form, then its key,
  // then its activation. The row with a space after the identity is still a duplicate, so
  // surrounding blanks do not make an identity different.
  const Case cases[] = {
      {"{\"schemaVersion\": 1}", FileVerdict::Kind::Ok, ""},
      {"{\"schemaVersion\": 1, \"cameras\": {\"x\": 5}}", FileVerdict::Kind::Ok,
       ""},  // cameras are the page's to judge
      {"{\"schemaVersion\": 2, \"recents\": null}", FileVerdict::Kind::Newer, ""},
      {"{\"schemaVersion\": 0}", FileVerdict::Kind::Bad, "schema number is not a counting number"},
      {"{\"schemaVersion\": -1}", FileVerdict::Kind::Bad, "no schema number"},
      {"{\"schemaVersion\": \"1\"}", FileVerdict::Kind::Bad, "no schema number"},
      {"{}", FileVerdict::Kind::Bad, "no schema number"},
      {"[1]", FileVerdict::Kind::Bad, "no schema number"},
      {"{\"schemaVersion\": 1, \"activeIdentity\": \"nope\"}", FileVerdict::Kind::Bad, "active-identity-malformed"},
      {"{\"schemaVersion\": 1, \"activeIdentity\": \"" + kId + "\", \"activationCounter\": 1}", FileVerdict::Kind::Bad,
       "active-identity-without-key"},
      {"{\"schemaVersion\": 1, \"activeIdentity\": \"" + kId + "\", \"activeKey\": \"a\", \"activationCounter\": 0}",
       FileVerdict::Kind::Bad, "active-identity-without-activation"},
      {"{\"schemaVersion\": 1, \"activeIdentity\": \"" + kId + "\", \"activeKey\": \"a\", \"activationCounter\": 3}",
       FileVerdict::Kind::Ok, ""},
      {"{\"schemaVersion\": 1, \"recents\": null}", FileVerdict::Kind::Bad, "recents-not-a-list"},
      {"{\"schemaVersion\": 1, \"recents\": [7]}", FileVerdict::Kind::Bad, "recent-row-malformed"},
      {"{\"schemaVersion\": 1, \"recents\": [{\"key\": \"a\"}]}", FileVerdict::Kind::Bad, "recent-identity-malformed"},
      {"{\"schemaVersion\": 1, \"recents\": [" + row(kId, "") + "]}", FileVerdict::Kind::Bad, "recent-key-malformed"},
      {"{\"schemaVersion\": 1, \"recents\": [" + row(kId, "a") + ", " + row(kId + " ", "b") + "]}",
       FileVerdict::Kind::Bad, "recent-duplicate-identity"},
      {"{\"schemaVersion\": 1, \"recents\": [" + row(kId, "a") + ", " + row(kId2, "a") + "]}", FileVerdict::Kind::Bad,
       "recent-duplicate-key"},
      // The first problem row by row: the second row's malformed identity comes before nothing else.
      {"{\"schemaVersion\": 1, \"recents\": [" + row(kId, "a") + ", {\"identity\": 3}]}", FileVerdict::Kind::Bad,
       "recent-identity-malformed"},
  };
  for (const Case& c : cases) {
    FileVerdict v = verify_state_text(c.text);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    EXPECT_EQ(v.reason, c.reason) << c.text;
  }
  // The parser's own wording follows the prefix, so only the start is compared.
  EXPECT_EQ(verify_state_text("{").reason.rfind("not JSON: ", 0), 0u);
}

// Keys the decoder does not know are kept beside the typed fields, at the top level and in each
// recent row, so a setting it has no field for is not lost in decoding.
TEST(StateDecode, FillsDefaultsKeepsOtherKeysAndRefusesWrongTypes) {
  auto decoded = decode_state_text("{\"schemaVersion\": 1, \"recents\": [{\"identity\": \"" + kId +
                                   "\", \"key\": \"a\", \"pinned\": true}], \"cameras\": {}, \"mediaZoom\": 0.3}");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_FALSE(decoded->active_key);
  EXPECT_FALSE(decoded->read_only);
  EXPECT_EQ(decoded->activation_counter, 0u);
  ASSERT_EQ(decoded->recents.size(), 1u);
  EXPECT_EQ(decoded->recents[0].name, "");
  // The row's identity and key have fields of their own and must not show up a second time among
  // the extras.
  EXPECT_EQ(decoded->recents[0].extra.dump(), "{\"pinned\":true}");
  EXPECT_EQ(decoded->extra.dump(), "{\"cameras\":{},\"mediaZoom\":0.3}");

  // A repeated key is refused at the top level and inside a row, where a plain JSON parse would
  // quietly settle on one value. The explicit std::string wrappers are needed because all elements
  // of the braced list must have one type, and the last is a concatenated string.
  for (std::string bad :
       {std::string("{\"schemaVersion\": 1, \"readOnly\": \"yes\"}"),
        std::string("{\"schemaVersion\": 1, \"exportFolder\": 4}"),
        std::string("{\"schemaVersion\": 1, \"schemaVersion\": 1}"),
        "{\"schemaVersion\": 1, \"recents\": [{\"identity\": \"" + kId + "\", \"key\": \"a\", \"key\": \"b\"}]}"}) {
    auto r = decode_state_text(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("undecodable: ", 0), 0u) << r.error();
  }
}

// Loading and persisting are separate steps, and the second acts on what the first found. Here the
// same home goes through both twice, so the file written by the first round decides the second.
TEST(StateSteps, FirstRunSeedsAndLaterRunsLoad) {
  TempDir home;
  StateLoad first = load_state_from(home.path());
  EXPECT_EQ(state_load_step(first).value(), "first run");
  EXPECT_EQ(state_persist_step(home.path(), first).value(), "seed");
  // The seed is compared byte for byte: two-space indent, unset values written as null, and a
  // newline at the end.
  EXPECT_EQ(get_file(home / "vantrel-state.json"),
            "{\n  \"schemaVersion\": 1,\n  \"activeKey\": null,\n  \"activeIdentity\": null,\n  \"readOnly\": false,\n"
            "  \"activationCounter\": 0,\n  \"recents\": [],\n  \"exportFolder\": null\n}\n");

  // Now a file exists, so the persist step must not write, or it would replace settings saved
  // since the first run.
  StateLoad second = load_state_from(home.path());
  EXPECT_EQ(state_load_step(second).value(), "loaded");
  EXPECT_EQ(state_persist_step(home.path(), second).value(),
            "left untouched: the renderer owns this file after the first run");
}

TEST(StateSteps, ARefusedFileKeepsEveryByte) {
  TempDir home;
  struct Case {
    std::string text;
    std::optional<std::string> rollback;
    std::string sentence;  // exact, or a prefix ending in a space
  };
  // The cases cover a newer schema, broken consistency, a wrong type, bytes that are not UTF-8 and
  // broken JSON. A readable rollback copy beside a newer file does not take its place. In the last
  // case both copies are cut short, so neither can be used.
  const Case cases[] = {
      {"{\"schemaVersion\": 2, \"activeKey\": 1}\n", std::nullopt,
       "VanTrel's saved settings were written by a newer version (schema 2, this build reads 1). They were left "
       "untouched and this session started fresh."},
      {"{\"schemaVersion\": 2}\n", std::string("{\"schemaVersion\": 1}\n"),
       "VanTrel's saved settings were written by a newer version (schema 2, this build reads 1). They were left "
       "untouched and this session started fresh."},
      {"{\"schemaVersion\": 1, \"activeIdentity\": \"" + kId + "\", \"activeKey\": \"a\", \"activationCounter\": 0}",
       std::nullopt,
       "VanTrel's saved settings are inconsistent (active-identity-without-activation), so this session started fresh. "
       "Nothing was deleted."},
      {"{\"schemaVersion\": 1, \"readOnly\": 3}", std::nullopt,
       "VanTrel's saved settings are inconsistent (undecodable: "},
      {"\xff\xfe{}", std::nullopt,
       (home / "vantrel-state.json") + " is not text VanTrel can read, so it was left untouched."},
      {"{", std::string("{\"schemaVersion\": 1"), "That file was left half-replaced by an interruption and neither "},
  };
  for (const Case& c : cases) {
    // A rollback copy left by an earlier case could change how the next one loads and would upset
    // the file count, so the home is emptied first.
    for (const auto& n : names_in(home.path())) std::filesystem::remove(home / n);
    put_file(home / "vantrel-state.json", c.text);
    if (c.rollback) put_file(home / "vantrel-state.json.vantrel-rollback", *c.rollback);
    StateLoad load = load_state_from(home.path());
    auto step = state_load_step(load);
    ASSERT_FALSE(step.ok()) << c.text;
    if (c.sentence.back() == ' ') {
      EXPECT_EQ(step.error().rfind(c.sentence, 0), 0u) << step.error();
    } else {
      EXPECT_EQ(step.error(), c.sentence);
    }
    // The load step has already reported the error, so the persist step answers with a plain value
    // saying why it wrote nothing.
    EXPECT_EQ(state_persist_step(home.path(), load).value(), "left untouched: the on-disk state was refused at load");
    EXPECT_EQ(get_file(home / "vantrel-state.json"), c.text);
    if (c.rollback) {
      EXPECT_EQ(get_file(home / "vantrel-state.json.vantrel-rollback"), c.rollback);
    }
    // The count shows that no working copy, backup or fresh seed was left beside the refused file.
    EXPECT_EQ(names_in(home.path()).size(), c.rollback ? 2u : 1u);
  }
}

TEST(StateSteps, WithoutAHomeOrALoadNothingIsWritten) {
  // A default StateLoad stands for a start without a home, and the load step reports that as an
  // error, not as a first run.
  EXPECT_EQ(state_load_step(StateLoad{}).error(), "the state file was skipped because no runtime home resolved");
  EXPECT_EQ(state_persist_step(std::nullopt, StateLoad{}).error(),
            "the state file was not written because no runtime home resolved");
  TempDir home;
  // The home exists this time but the load is missing. Seeding here could overwrite a file nobody
  // had looked at, so the step refuses.
  EXPECT_EQ(state_persist_step(home.path(), std::nullopt).error(),
            "the state file was not written because no state was loaded");
  EXPECT_TRUE(names_in(home.path()).empty());
}

TEST(StateSteps, AFailedSeedWriteNamesTheSettingsFile) {
  TempDir home;
  // The load comes before the failing file layer is set up, so it is an ordinary first run and
  // only the seeding meets the error.
  StateLoad first = load_state_from(home.path());
  RecordingFiles rec;
  // Only the call that writes the contents fails, as on a full disk; no fault is set for the other
  // file operations.
  rec.fail_if = [](const Call& c, std::size_t) -> std::optional<int> {
    if (c.op == Op::WriteAll) return ENOSPC;
    return std::nullopt;
  };
  auto step = state_persist_step(home.path(), first);
  ASSERT_FALSE(step.ok());
  // The failure falls on the working copy, before the settings file itself exists, yet the
  // sentence names the settings file because that is the path a user can recognise. The reason in
  // the middle is the system's text for ENOSPC.
  EXPECT_EQ(step.error(), "VanTrel could not write its working copy for " + (home / "vantrel-state.json") +
                              ": No space left on device. Nothing was written and no copy was destroyed.");
}
