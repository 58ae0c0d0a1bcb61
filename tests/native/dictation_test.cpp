/*
 * Drives the dictation code mostly the way the page does: a call goes in through a fake app, and
 * the test checks the answer and the events the app was sent. Plain tables for the catalogue,
 * text, audio formats and storage come first, then folder proofs, downloads from the loopback
 * model host, sessions on fake audio, and finally the real ALSA layer and speech library.
 * Downloads and sessions finish on other threads, so tests wait for their last event before
 * reading results or tearing anything down. The catalogue, remembered proofs, audio backend, file
 * seam, clock and flags belong to the whole process, so a test that replaces one has to put it
 * back for the tests after it.
 */
#include "voice/dictation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cmath>
#include <limits>

#include "dictation_fixture.h"
#include "media/media_download.h"
#include "platform/files.h"
#include "voice/dictation_models.h"
#include "voice/microphone.h"
#include "voice/sherpa.h"
#include "voice/speech_load_check.h"

using namespace vantrel;
namespace au = vantrel::platform;

namespace {

// Payloads come back in the order the app was sent them, so callers read front() as the first
// event and back() as the latest. The list is empty when no such event came, so front() and back()
// need a wait or an earlier check first.
std::vector<json> events_named(vt::FakeApp& app, const std::string& name) {
  std::vector<json> out;
  for (auto& [n, p] : app.events())
    if (n == name) out.push_back(p);
  return out;
}

// No session runs, the microphone is free, and the last state event `app` was sent (the one
// sent after the flag drops) has arrived: no dictation thread still holds `app`.
bool session_over(vt::FakeApp& app) {
  // The flag and the owner are checked before the events, because the closing state event is sent
  // after the flag drops. An app that was sent no state event counts as over, which lets a
  // teardown call this even when its app never started a session.
  return vt::wait_until([&] {
    if (dictation_flags().running.load() || microphone_owner() != MicOwner::None) return false;
    auto states = events_named(app, "dictation_state");
    return states.empty() || states.back()["running"] == false;
  });
}

// A refusal's sentence is returned just like a normal answer, so tests compare it directly as
// text. A call with no answer reads as JSON null, the same as a call answered with null.
json answer_of(const vt::Call& c) { return c.answer ? c.answer->value : json(); }
// False for a call without an answer as well as for one answered normally, so a false result alone
// does not say that an answer came.
bool refused(const vt::Call& c) { return c.answer && c.answer->kind == Answer::Kind::Refusal; }

// Keys come in the object's own iteration order. The lists compared with it are not alphabetical
// ("schemaVersion", "model", "state"), so those tests pin the order in which fields are written as
// well as their names.
std::vector<std::string> keys_of(const json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

}  // namespace

// Surrounding blanks are trimmed, and a missing or blank text means the first row, English. After
// that the match is exact: " fr " finds French, while "EN" differs in case and "english" is a
// language's name, neither an id nor a tag.
TEST(DictationCatalogue, LooksUpByIdThenTagExactly) {
  struct Case {
    std::optional<std::string> text;
    const char* id;  // nullptr: not in the catalogue
  };
  const Case cases[] = {
      {" fr ", "sherpa-zipformer-fr-streaming-2023-04-14"},
      {"zh", "sherpa-zipformer-zh-streaming-2023-12-12"},
      {"zh-en", "sherpa-zipformer-zh-en-streaming-2023-02-20"},
      {"sherpa-zipformer-de-kroko-2025-08-06", "sherpa-zipformer-de-kroko-2025-08-06"},
      {std::nullopt, "sherpa-zipformer-en-streaming-2023-06-21"},
      {" \t", "sherpa-zipformer-en-streaming-2023-06-21"},
      {"english", nullptr},
      {"EN", nullptr},
      {"Deutsch", nullptr},
  };
  for (const Case& c : cases) {
    auto r = find_dictation_language(c.text);
    if (c.id) {
      ASSERT_TRUE(r.ok()) << c.text.value_or("(none)");
      EXPECT_EQ(r.value()->id, c.id);
    } else {
      // The text is dereferenced here, so a row that expects no match must carry one. The row with
      // no text has an id and takes the other branch.
      ASSERT_FALSE(r.ok()) << *c.text;
      EXPECT_EQ(r.error(), "model-missing: that dictation language is not in the catalogue");
    }
  }
  // These sizes are the published ones, so no VoiceHome may be alive here: it swaps the first row
  // for the fixture's, whose total is only 96000 + 48000 + 24000 + 300 = 168300 bytes.
  const auto& rows = dictation_catalogue();
  ASSERT_EQ(rows.size(), 7u);
  const std::uint64_t totals[] = {190180941, 128227451, 155838792, 71051469, 94120075, 198270793, 72470080};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(rows[i].total_bytes, totals[i]) << rows[i].id;
    EXPECT_EQ(rows[i].files.back().name, "tokens.txt");
  }
}

// Three small text rules that users see: how recognised words are cleaned, which status word an
// error's prefix maps to, and the sentence shown when a language cannot be used.
TEST(DictationText, CleaningStatusWordsAndSentences) {
  struct Clean {
    const char* in;
    bool raise;
    const char* out;
  };
  // Text wholly in capitals is lowered, while mixed case such as "iPhone" is kept. Raising touches
  // the first letter alone and follows Unicode, where one letter may become two: "ßIG" already
  // holds a small letter, so it is not lowered, and its ß becomes SS, giving "SSIG" and not
  // "SSig".
  const Clean cleans[] = {
      {"HELLO WORLD", false, "hello world"},
      {"HELLO WORLD", true, "Hello world"},
      {" iPhone ", false, "iPhone"},
      {" iPhone ", true, "IPhone"},
      {"   ", true, ""},
      {"ßIG", true, "SSIG"},
      {"ÉCOLE", true, "École"},
  };
  for (const Clean& c : cleans) EXPECT_EQ(clean_recognized_text(c.in, c.raise), c.out) << c.in;

  struct Status {
    const char* error;
    const char* word;
  };
  const Status statuses[] = {{"model-cancelled: x", "cancelled"}, {"model-network: x", "network"},
                             {"model-integrity: x", "integrity"}, {"model-space: x", "insufficient_space"},
                             {"model-busy: x", "busy"},           {"model-missing: x", "missing"},
                             {"model-storage: x", "failed"},      {"could not create x", "failed"}};
  // The part before the colon picks the word. "model-storage" has no word of its own and ends as
  // "failed", as does a message with no model prefix at all.
  for (const Status& s : statuses) EXPECT_EQ(model_error_status(s.error).word, s.word) << s.error;
  const DictationLanguage& en = dictation_catalogue().front();
  // The megabytes are units of 1048576 bytes: 190180941 / 1048576 is about 181.4, shown as 181.
  // Counting in millions would give 190.
  EXPECT_EQ(dictation_unusable_sentence(en, "model-missing: gone"),
            "English dictation is not downloaded on this machine. Download it under Dictation languages in Settings — "
            "181 MB, once.");
  EXPECT_EQ(dictation_unusable_sentence(en, "model-integrity: x"),
            "The dictation model failed verification and was not activated.");
}

// Each frame becomes the average of its channels, after every sample has been made usable. The
// size passed in counts samples, not frames.
TEST(MicrophoneCapture, MonoConversionTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> f32;
    std::uint16_t channels;
    std::vector<float> want;
  };
  // Samples are limited to 1 before averaging: 0.5 and 1.5 give (0.5 + 1.0) / 2 = 0.75, where
  // averaging first would give 1.0. A NaN counts as silence, so NaN and 0.5 give 0.25. Five
  // samples on two channels make two frames and the odd one is dropped. Zero channels give
  // nothing, with no division by zero.
  const Case cases[] = {{{0.5f, 1.5f}, 2, {0.75f}},
                        {{nan, 0.5f}, 2, {0.25f}},
                        {{1.0f, 1.0f}, 2, {1.0f}},
                        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 2, {0.15f, 0.35f}},
                        {{0.1f}, 0, {}}};
  for (const Case& c : cases) {
    std::vector<float> got = capture_to_mono(c.f32.data(), c.f32.size(), c.channels, au::SampleFormat::F32);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]);
  }
  // Unsigned samples rest at 32768, so that value is silence and must not come out as a loud
  // offset.
  const std::uint16_t u[] = {32768};
  EXPECT_FLOAT_EQ(capture_to_mono(u, 1, 1, au::SampleFormat::U16).at(0), 0.0f);
  // The lowest signed value maps to exactly -1.0, which means the scale is 32768 and not 32767.
  const std::int16_t s[] = {-32768};
  EXPECT_FLOAT_EQ(capture_to_mono(s, 1, 1, au::SampleFormat::I16).at(0), -1.0f);
  // A format the conversion does not take yields no samples, so the raw bytes are never read as if
  // they were some other format.
  const std::int32_t i32[] = {5};
  EXPECT_TRUE(capture_to_mono(i32, 1, 1, au::SampleFormat::I32).empty());
}

// A value the device fixes is taken as it is; within a range, the preferred 48000 Hz and two
// channels are moved to the nearest value the device allows.
TEST(AudioDevices, DefaultConfigurationIsWhatTheDeviceFixesElseOurChoice) {
  using F = au::SampleFormat;
  struct Case {
    // The order is lowest and highest rate, lowest and highest channel count, then the formats on
    // offer.
    au::DeviceRanges r;
    std::uint32_t rate;
    std::uint16_t channels;
    F format;
  };
  // With 8000 to 16000 Hz the wished 48000 comes down to 16000; with 96000 to 192000 it goes up to
  // 96000, and two channels go up to four. The format is not simply the first one listed: {U16,
  // I16} gives I16. The last row shows that 7999 Hz passes here; refusing such a rate is left to
  // the session, which a later test covers.
  const Case cases[] = {
      {{44100, 44100, 1, 1, {F::I16}}, 44100, 1, F::I16},
      {{4000, 4294967295u, 1, 10000, {F::F32, F::I16, F::U16}}, 48000, 2, F::F32},
      {{8000, 16000, 1, 8, {F::U16, F::I16}}, 16000, 2, F::I16},
      {{96000, 192000, 4, 6, {F::I32, F::U16}}, 96000, 4, F::I32},
      {{7999, 7999, 2, 2, {F::F64}}, 7999, 2, F::F64},
  };
  for (const Case& c : cases) {
    auto got = au::default_config_of(c.r);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->sample_rate, c.rate);
    EXPECT_EQ(got->channels, c.channels);
    EXPECT_EQ(got->format, c.format);
  }
  // Without a single format there is nothing to open the device with, so no configuration is
  // given, whatever the rate and channels are.
  EXPECT_FALSE(au::default_config_of({8000, 8000, 1, 1, {}}).has_value());
}

TEST(DictationStorage, RootAndModelsFolder) {
  const std::string base = vt::scratch_dir();
  {
    // An empty LOCALAPPDATA counts as unset: the XDG folder is used, never a relative root.
    vt::ScopedEnv lad("LOCALAPPDATA", ""), xdg("XDG_DATA_HOME", base + "/xdg");
    EXPECT_EQ(local_model_dir().value(), base + "/xdg/com.orlemokestu.vantrel/models");
  }
  {
    // With none of the three variables set there is no place to derive a root from, and the answer
    // is a sentence for the user, not a path relative to the working directory.
    vt::ScopedEnv lad("LOCALAPPDATA", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt), home("HOME", std::nullopt);
    EXPECT_EQ(local_model_dir().error(),
              "Vantrel cannot find the local application data directory, so voice storage is unavailable.");
  }
  vt::ScopedEnv lad("LOCALAPPDATA", base + "/linked");
  std::filesystem::create_directories(base + "/linked/com.orlemokestu.vantrel");
  std::filesystem::create_directories(base + "/real");
  // The link points to a real, usable folder, so the refusal is about the link itself: models must
  // not be written through it to some other place.
  std::filesystem::create_directory_symlink(base + "/real", base + "/linked/com.orlemokestu.vantrel/models");
  EXPECT_EQ(local_model_dir().error(), "model-storage: refusing an unsafe local model directory");
  // This lies over the earlier setting of the same variable. Locals are destroyed in reverse
  // order, so the two settings are undone one after the other.
  vt::ScopedEnv file_lad("LOCALAPPDATA", base + "/file");
  std::filesystem::create_directories(base + "/file/com.orlemokestu.vantrel");
  // A plain file where the folder belongs takes a different path from the link: creating the
  // folder fails, and the system's own error text ends the sentence.
  vt::write_text(base + "/file/com.orlemokestu.vantrel/models", "x");
  EXPECT_EQ(local_model_dir().error(), "could not create the local model directory: Not a directory");
}

// Each row installs a good folder, changes one thing and asks for the proof, so the sentence
// expected can only come from that change.
TEST(DictationProof, FolderShapesTable) {
  vt::VoiceHome h;
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> shape;
    std::string want;  // empty: proven
  };
  const std::string enc = h.lang.files[0].name;
  // The folder must hold the catalogue's files and nothing else, though letter case in a name is
  // forgiven. Size is looked at before the digest: an encoder cut to 95999 bytes would fail both,
  // and the sentence reports the size. Only a file of the right size gets as far as the SHA-256
  // sentence.
  const Case cases[] = {
      {"intact", [](const std::string&) {}, ""},
      {"extra file", [](const std::string& f) { vt::write_text(f + "/notes.txt", "x"); },
       "model-integrity: the model package file map is not exact"},
      {"sub-folder", [](const std::string& f) { std::filesystem::create_directory(f + "/sub"); },
       "model-integrity: the model package file map is not exact"},
      {"no tokens", [](const std::string& f) { std::filesystem::remove(f + "/tokens.txt"); },
       "model-integrity: the model package file map is incomplete"},
      {"tokens in capitals",
       [](const std::string& f) { std::filesystem::rename(f + "/tokens.txt", f + "/TOKENS.TXT"); }, ""},
      {"encoder one byte short",
       [&](const std::string& f) { std::filesystem::resize_file(f + "/" + enc, h.lang.files[0].size - 1); },
       "model-integrity: " + enc + " has 95999 bytes; expected 96000"},
      {"same size, other bytes",
       [&](const std::string& f) { vt::write_text(f + "/" + enc, std::string(h.lang.files[0].size, 'z')); },
       "model-integrity: " + enc + " failed SHA-256 verification"},
      {"a link for a file",
       [&](const std::string& f) {
         // The real encoder is moved out of the folder and linked back, so reading through the
         // link would give the right bytes. The row fails because a link is not accepted as a
         // file, not because of its content.
         std::filesystem::rename(f + "/" + enc, h.base + "/enc");
         std::filesystem::create_symlink(h.base + "/enc", f + "/" + enc);
       },
       "model-integrity: the model package file map is not exact"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(h.folder());
    h.install();
    c.shape(h.folder());
    auto r = dictation_model_dir(h.l());
    EXPECT_EQ(r.ok() ? "" : r.error(), c.want) << c.what;
    // A proof is remembered beyond the call that made it. Forgetting it here lets the next row be
    // judged by its files and not by what this one left behind.
    forget_verified_model(h.l());
  }
  std::filesystem::remove_all(h.folder());
  EXPECT_EQ(dictation_model_dir(h.l()).error(), "model-missing: that dictation language is not installed");
  // The linked folder holds a complete, correct set of files, so it would pass its proof if the
  // link were followed.
  std::filesystem::create_directories(h.base + "/elsewhere");
  h.fixture.install(h.base, "elsewhere");
  std::filesystem::create_directory_symlink(h.base + "/elsewhere", h.folder());
  EXPECT_EQ(dictation_model_dir(h.l()).error(), "model-integrity: the model directory is not a safe local directory");
}

namespace {
// The clock handed to the model code takes no arguments, so the time it returns is kept out here,
// where the test can move it.
platform::Instant g_fake_now;
platform::Instant fake_now() { return g_fake_now; }
}  // namespace

// Two different kinds of trust are told apart: recently_verified goes by the time since the proof,
// while last_proof_check goes by the files' stamps and never by age.
TEST(DictationProof, TrustWindowAndQuickCheck) {
  vt::VoiceHome h;
  h.install();
  g_fake_now = platform::now();
  set_model_clock_for_tests(fake_now);
  EXPECT_EQ(last_proof_check(h.l()).kind, QuickCheck::Kind::Unproven);  // complete, not proven in this run
  ASSERT_TRUE(dictation_model_dir(h.l()).ok());
  EXPECT_EQ(last_proof_check(h.l()).kind, QuickCheck::Kind::Proven);
  g_fake_now += std::chrono::seconds(300);
  EXPECT_TRUE(recently_verified(h.l()));  // exactly 300 s still counts
  g_fake_now += std::chrono::nanoseconds(1);
  EXPECT_FALSE(recently_verified(h.l()));
  // Past the window the quick check still trusts the proof while the stamps match.
  EXPECT_EQ(last_proof_check(h.l()).kind, QuickCheck::Kind::Proven);
  // Bytes rewritten in place, same size: the stamps change, the full proof fails and is remembered.
  const std::string enc = h.folder() + "/" + h.lang.files[0].name;
  vt::write_text(enc, std::string(h.lang.files[0].size, 'q'));
  EXPECT_EQ(last_proof_check(h.l()).kind, QuickCheck::Kind::Unproven);
  EXPECT_FALSE(dictation_model_dir(h.l()).ok());
  // The failed proof is now the remembered result, so the quick check can repeat its exact
  // sentence. Before that proof ran, the changed stamps alone gave Unproven, not Failed.
  QuickCheck q = last_proof_check(h.l());
  EXPECT_EQ(q.kind, QuickCheck::Kind::Failed);
  EXPECT_EQ(q.sentence, "model-integrity: " + h.lang.files[0].name + " failed SHA-256 verification");
  // Back to the real clock; otherwise later tests would measure the trust window against a time
  // that stands still.
  set_model_clock_for_tests(nullptr);
}

// Recovery tidies what an interrupted change left behind: a working folder is named ".install-"
// and a rollback folder ".replaced-", each followed by two groups of digits.
TEST(DictationProof, RecoveryTable) {
  vt::VoiceHome h;
  const std::string f = h.lang.folder;
  auto folder_of = [&](const std::string& name) { return h.models + "/" + name; };
  // One stray file called "half" is enough to fail the proof, since none of the language's own
  // files are there.
  auto broken = [&](const std::string& name) {
    std::filesystem::create_directories(folder_of(name));
    vt::write_text(folder_of(name) + "/half", "x");
  };
  auto good = [&](const std::string& name) { h.fixture.install(h.models, name); };
  struct Case {
    const char* what;
    std::function<void()> before;
    bool language_proven;
    // The language's own folder is left out of this list, so in the last row it says nothing about
    // whether the broken folder is still there; language_proven only says that it does not prove.
    std::vector<std::string> left;  // names under models besides the language folder
  };
  // "42-7" is two digit groups, so that folder goes, while "4x-7" is not recognised as ours and
  // stays. When the language is missing, rollbacks are tried until one proves: 1-1 is broken, so
  // 1-2 takes the language's name. A language that proves already needs no rollback, so even a
  // good one is dropped. Unproven rollbacks are dropped too.
  const Case cases[] = {
      {"working folders: digit groups only",
       [&] {
         good(f);
         broken(f + ".install-42-7");
         broken(f + ".install-4x-7");
       },
       true,
       {f + ".install-4x-7"}},
      {"language missing, second rollback proven",
       [&] {
         broken(f + ".replaced-1-1");
         good(f + ".replaced-1-2");
       },
       true,
       {}},
      {"language proven, rollbacks dropped",
       [&] {
         good(f);
         good(f + ".replaced-9-9");
       },
       true,
       {}},
      {"language broken, no rollback proven",
       [&] {
         broken(f);
         broken(f + ".replaced-3-3");
       },
       false,
       {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(h.models);
    std::filesystem::create_directories(h.models);
    c.before();
    // Recovery succeeds even when it finds nothing to restore, as in the last row. Whether the
    // language is usable is a separate question, put to verify_dictation_model below.
    ASSERT_TRUE(recover_dictation_staging(h.l(), h.models).ok()) << c.what;
    EXPECT_EQ(verify_dictation_model(h.l(), h.folder()).ok(), c.language_proven) << c.what;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(h.models))
      if (e.path().filename() != f) left.push_back(e.path().filename());
    // A directory is listed in no set order, but comparing without sorting works because no row
    // expects more than one name. The lock file does not show up either, since recovery is called
    // directly here and not through a command that takes the lock.
    EXPECT_EQ(left, c.left) << c.what;
  }
}

TEST(DictationLock, AnotherHolderMakesEveryChangeBusy) {
  vt::VoiceHome h;
  h.install();
  vt::FakeApp app;
  ASSERT_TRUE(local_model_dir().ok());
  // Another window's lock: a separate open of the same file, as a second process has.
  const int other =
      ::open((h.models + "/.streaming-zipformer.install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  // flock ties a lock to one opening of the file, not to the process, so this one conflicts with
  // the app's own attempt although both happen in this process.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  // Asking for the status is not refused while the lock is held: it answers in its usual shape
  // with the busy sentence as the model error. Starting and downloading, which need the files to
  // stay as they are, get the sentence as their whole answer.
  json status = answer_of(vt::call(app, "dictation_status", {{"packId", nullptr}}));
  EXPECT_EQ(status["state"], "error");
  EXPECT_EQ(status["modelError"], "model-busy: another app window is changing dictation files");
  auto download = vt::call(app, "dictation_model_download", {{"packId", nullptr}});
  EXPECT_TRUE(refused(download));
  EXPECT_EQ(answer_of(download), "model-busy: another app window is changing dictation files");
  auto start = vt::call(app, "dictation_start", json::object());
  EXPECT_EQ(answer_of(start), "model-busy: another app window is changing dictation files");
  ::close(other);
  // Closing the descriptor dropped the lock, and the untouched files are usable again with no
  // further step.
  EXPECT_EQ(answer_of(vt::call(app, "dictation_status", json::object()))["state"], "ready");
}

// Every language carries its published address: with no network a download ends in a network
// failure after three attempts at its first file, never in an integrity one, and the language
// stays missing.
TEST(DictationCatalogue, WithoutANetworkADownloadEndsInANetworkFailure) {
  vt::VoiceHome h;
  const std::string table = vt::scratch_dir() + "/no-network.json";
  vt::write_text(table, R"({"resolve": {"huggingface.co": [[]]}})");
  vt::ScopedEnv offline("VANTREL_TEST_DOWNLOADS", table);
  // The second row is used because VoiceHome gives the first one a loopback address; this one
  // still has its published address.
  const DictationLanguage& l = dictation_catalogue()[1];
  // The table above covers this one host. If the row pointed anywhere else, the table would not
  // apply, so the test stops here before any download is asked for.
  ASSERT_EQ(l.address_prefix.rfind("https://huggingface.co/", 0), 0u);
  vt::FakeApp app;
  // The command only starts the work, so it is not refused even though the download is bound to
  // fail. The failure arrives later, as a progress event.
  ASSERT_FALSE(refused(vt::call(app, "dictation_model_download", {{"packId", l.tag}})));
  // The download's last word is its end phase; the flag that it runs may drop a moment before it is told.
  json last;
  ASSERT_TRUE(vt::wait_until(
      [&] {
        for (auto& [name, payload] : app.events())
          if (name == "dictation_model_progress") last = payload;
        return !dictation_flags().model_operation_running.load() && last.value("phase", "") == "error";
      },
      std::chrono::seconds(30)))
      << last.dump();
  EXPECT_EQ(last["phase"], "error");
  EXPECT_EQ(last["errorCode"], "network");
  EXPECT_EQ(last["errorMessage"], "The dictation model download was interrupted; check the connection and retry");
  EXPECT_EQ(answer_of(vt::call(app, "dictation_status", {{"packId", l.tag}}))["modelReady"], false);
  clear_last_dictation_error();  // the failure's sentence is the last message; later tests start clean
}

TEST(DictationStatus, ShapeBeforeAnyDownload) {
  vt::VoiceHome h;
  vt::FakeApp app;
  json s = answer_of(vt::call(app, "dictation_status", json::object()));
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"schemaVersion", "model", "state", "running", "session", "modelReady",
                                                  "modelError", "languages", "mode", "captureMode", "downloadAvailable",
                                                  "downloading", "download", "captureOverruns", "microphoneOpen",
                                                  "capabilities", "privacy"}));
  EXPECT_EQ(s["state"], "missing");
  EXPECT_EQ(s["modelError"], "model-missing: that dictation language is not installed");
  // The generation counter belongs to the process, so "idle" can be expected only while it is
  // still 0. Once any download has run in this process, the phase is compared with itself and any
  // value passes.
  EXPECT_EQ(s["download"]["phase"], dictation_flags().model_generation.load() == 0 ? "idle" : s["download"]["phase"]);
  EXPECT_EQ(keys_of(s["download"]),
            (std::vector<std::string>{"schemaVersion", "modelId", "generation", "phase", "file", "downloadedBytes",
                                      "totalBytes", "percent", "errorCode", "errorMessage"}));
  EXPECT_EQ(keys_of(s["languages"][0]),
            (std::vector<std::string>{"id", "language", "tag", "aliases", "version", "revision", "source", "license",
                                      "bytes", "files", "installed", "state"}));
  EXPECT_TRUE(refused(vt::call(app, "dictation_status", {{"packId", "EN"}})));
  json catalog = answer_of(vt::call(app, "dictation_language_catalog"));
  EXPECT_EQ(keys_of(catalog), (std::vector<std::string>{"schemaVersion", "engine", "active", "held", "languages"}));
  // No session has loaded a recogniser yet, so no language is held in memory.
  EXPECT_EQ(catalog["held"], nullptr);
}

// Downloads against the fake model host.
class DictationDownload : public ::testing::Test {
 protected:
  // The server hands out the very folder the catalogue row was computed from, so sizes and digests
  // agree unless the chosen path spoils them. The switch file carries the server's certificate, so
  // it can only be written once the server is up.
  void SetUp() override {
    server_ = std::make_unique<vt::ModelServer>(home_.fixture.dir);
    ASSERT_TRUE(server_->up());
    switch_ = std::make_unique<vt::ScopedEnv>("VANTREL_TEST_DOWNLOADS", server_->downloads_file());
  }
  // The first part of the path tells the server how to behave. Only the address of the first row
  // changes: its files, digests and folder stay the same, so home_.lang still describes what
  // should arrive. The other six rows are copied over unchanged.
  void use(const std::string& how) {
    DictationLanguage l = home_.fixture.language(server_->prefix(how));
    std::vector<DictationLanguage> rows = {l};
    for (std::size_t i = 1; i < 7; ++i) rows.push_back(dictation_catalogue()[i]);
    set_dictation_catalogue_for_tests(rows);
  }
  // How many requests the fake host has had for `path`, asked of the host itself.
  int requests_for(const std::string& path) {
    curl_global_init_once();
    DownloadConfig config = load_download_config();
    config.limits.read_ms = 30000;  // a case's short read time-out is for the files, not for this look
    auto opened = open_https_link(config, server_->prefix("seen"), false);
    // A failed look gives -1, which cannot be mistaken for a count of zero requests.
    if (!opened.ok()) return -1;
    std::string body;
    char buf[65536];
    // Reading stops at the end, on an error, or once a megabyte has been collected. A body cut
    // short there does not parse, and the result is -1.
    for (long n; (n = opened->fetch->read(buf, sizeof buf)) > 0 && body.size() < (1u << 20);) body.append(buf, n);
    json seen = json::parse(body, nullptr, false);
    if (seen.is_discarded()) return -1;
    int count = 0;
    for (const json& r : seen["seen"]) count += r["path"] == path;
    return count;
  }
  // The download's last progress record has come, and the state event sent after it.
  static bool finished(vt::FakeApp& app) {
    // The order counts: a state event is taken as the closing one only if the latest progress
    // record before it ended the download. The first such pair is enough, so an app that has
    // already seen one download end answers true at once; each download waited for here gets a
    // fresh FakeApp.
    bool ended = false;
    for (auto& [name, payload] : app.events()) {
      if (name == "dictation_model_progress") {
        const json& phase = payload["phase"];
        ended = phase == "ready" || phase == "error" || phase == "cancelled";
      } else if (name == "dictation_state" && ended) {
        return true;
      }
    }
    return false;
  }
  // Starts a download and waits for its end: the last progress record.
  json download(vt::FakeApp& app) {
    // This function returns a value, and GoogleTest's ASSERT macros only work in functions
    // returning void, so failures are noted with EXPECT and the code goes on. That is why an empty
    // list of progress events has to be handled at the end.
    auto c = vt::call(app, "dictation_model_download", {{"packId", nullptr}});
    EXPECT_FALSE(refused(c)) << answer_of(c);
    EXPECT_TRUE(vt::wait_until([&] { return finished(app); }));
    auto p = events_named(app, "dictation_model_progress");
    return p.empty() ? json() : p.back();
  }

  // Members are destroyed from the last to the first: the environment is restored, then the server
  // stops, and only then do the scratch catalogue and remembered proof go.
  vt::VoiceHome home_;
  std::unique_ptr<vt::ModelServer> server_;
  std::unique_ptr<vt::ScopedEnv> switch_;
};

TEST_F(DictationDownload, ArrivesProvenAndReady) {
  use("redir");
  vt::ScopedEnv proxy("https_proxy", "http://127.0.0.1:" + std::to_string(server_->proxy_port()));
  vt::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:" + std::to_string(server_->proxy_port()));
  vt::FakeApp app;
  // Read before the download starts, because each new download takes the next number.
  const std::uint64_t gen = dictation_flags().model_generation.load() + 1;
  json last = download(app);
  EXPECT_EQ(last["phase"], "ready");
  EXPECT_EQ(last["generation"], gen);
  EXPECT_EQ(last["downloadedBytes"], home_.lang.total_bytes);
  // Many progress records share a phase, so repeats in a row are folded into one. A phase that
  // came back later would still show up as an extra entry.
  std::vector<std::string> phases;
  for (const json& p : events_named(app, "dictation_model_progress"))
    if (phases.empty() || phases.back() != p["phase"]) phases.push_back(p["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "verifying", "ready"}));
  EXPECT_TRUE(recently_verified(home_.l()));
  EXPECT_EQ(events_named(app, "dictation_state").back()["state"], "ready");
  // A second ask within the trust window answers at once: no thread, no event.
  const std::size_t before = app.events().size();
  // "en" names the same first row that a null packId means, so this asks again for the language
  // that has just arrived.
  EXPECT_EQ(answer_of(vt::call(app, "dictation_model_download", {{"packId", "en"}}))["state"], "ready");
  EXPECT_EQ(app.events().size(), before);
  // Nothing went through the proxies above, or the download would have failed; and no content
  // coding is undone, so a coded file is not the file.
  vt::FakeApp quiet;
  // Both steps are needed: with the proven folder still in place, the next ask would be answered
  // at once, as just seen, and nothing would be fetched.
  std::filesystem::remove_all(home_.folder());
  forget_verified_model(home_.l());
  use("gzip");
  EXPECT_EQ(download(quiet)["errorCode"], "integrity");
}

TEST_F(DictationDownload, FailuresEndWithTheirCodesAndKeepTheOldFolder) {
  struct Case {
    const char* how;
    const char* code;
    const char* phase;
  };
  // Each case is served for every file; a stall is given up after a short read time-out.
  const Case cases[] = {{"short", "integrity", "error"},   {"long", "integrity", "error"},
                        {"changed", "integrity", "error"}, {"missing", "network", "error"},
                        {"reset", "network", "error"},     {"plain", "network", "error"},
                        {"private", "network", "error"},   {"stall", "network", "error"}};
  for (const Case& c : cases) {
    // Each way of failing has its own path on the server, so the request counts below start from
    // zero for every row.
    use(c.how);
    const std::string quick = vt::scratch_dir() + "/quick.json";
    // The server's own settings are kept, certificate included, and only the read time-out drops
    // from 5000 to 300 ms. The new setting lasts for one pass of the loop; then the fixture's file
    // is in force again.
    json config = json::parse(vt::read_text(server_->downloads_file()));
    config["readMs"] = 300;
    vt::write_text(quick, config.dump());
    vt::ScopedEnv short_wait("VANTREL_TEST_DOWNLOADS", quick);
    vt::FakeApp app;
    json last = download(app);
    EXPECT_EQ(last["phase"], c.phase) << c.how;
    EXPECT_EQ(last["errorCode"], c.code) << c.how;
    // Nothing was installed before, so any folder here would mean that unproven files had been
    // moved to the language's name.
    EXPECT_FALSE(vt::exists(home_.folder())) << c.how;
    EXPECT_EQ(events_named(app, "dictation_state").back()["error"],
              model_error_status(std::string("model-") + c.code + ":").sentence);
    // The first file was tried three times, and the download ended there.
    EXPECT_EQ(requests_for("/" + std::string(c.how) + "/" + home_.lang.files[0].name), 3) << c.how;
    EXPECT_EQ(requests_for("/" + std::string(c.how) + "/" + home_.lang.files[1].name), 0) << c.how;
  }
  // The old folder stays through a cancelled download, and nothing else is left beside it.
  use("ok");
  home_.install();
  std::filesystem::resize_file(home_.folder() + "/tokens.txt", 1);  // an old, broken install
  use("slow");
  vt::FakeApp app;
  ASSERT_FALSE(refused(vt::call(app, "dictation_model_download", json::object())));
  // Waiting for the second file's record puts the cancel in the middle of the work, with the first
  // file already fetched. Cancelling earlier would leave little to clean up and prove less.
  ASSERT_TRUE(vt::wait_until([&] {
    for (const json& p : events_named(app, "dictation_model_progress"))
      if (p["file"] == home_.lang.files[1].name) return true;
    return false;
  }));
  // A second download meanwhile, of any language, answers the running one and starts nothing.
  const std::uint64_t generation = dictation_flags().model_generation.load();
  json second = answer_of(vt::call(app, "dictation_model_download", {{"packId", "fr"}}));
  EXPECT_EQ(second["model"]["id"], home_.lang.id);
  EXPECT_EQ(second["state"], "downloading");
  // An unchanged generation shows that the answer described the running download and that no new
  // one was started for French.
  EXPECT_EQ(dictation_flags().model_generation.load(), generation);
  EXPECT_EQ(answer_of(vt::call(app, "dictation_model_cancel")), true);
  ASSERT_TRUE(vt::wait_until([&] { return finished(app); }));
  json last = events_named(app, "dictation_model_progress").back();
  EXPECT_EQ(last["phase"], "cancelled");
  EXPECT_EQ(last["errorCode"], "cancelled");
  // Cancelling is the user's own wish, so it leaves no error in the state, unlike the failures in
  // the table above.
  EXPECT_EQ(events_named(app, "dictation_state").back()["error"], nullptr);
  // The one-byte tokens file marks the old folder. Finding it still one byte long shows that the
  // folder was neither replaced nor repaired.
  EXPECT_EQ(vt::read_text(home_.folder() + "/tokens.txt").size(), 1u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(home_.models)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".streaming-zipformer.install.lock", home_.lang.folder}));
  // With nothing running there is nothing to cancel, and the answer says so; the same call gave
  // true above.
  EXPECT_EQ(answer_of(vt::call(app, "dictation_model_cancel")), false);
}

namespace {
// A file seam that reports a chosen amount of free space.
struct FreeSpace final : platform::Files {
  // Everything but free_space goes on to the real file layer, so a download through this seam
  // truly writes, renames and removes files while the space check sees the number chosen here.
  std::uint64_t bytes;
  explicit FreeSpace(std::uint64_t b) : bytes(b) {}
  platform::Files& p = platform::posix_files();
  Result<platform::FileInfo, platform::FsError> stat(const std::string& a) override { return p.stat(a); }
  Result<std::string, platform::FsError> read_file(const std::string& a, std::uint64_t m) override {
    return p.read_file(a, m);
  }
  Result<platform::FileHandle, platform::FsError> create_new(const std::string& a) override { return p.create_new(a); }
  Result<platform::FileHandle, platform::FsError> open_existing(const std::string& a) override {
    return p.open_existing(a);
  }
  Result<Unit, platform::FsError> write_all(platform::FileHandle h, const void* d, std::size_t n) override {
    return p.write_all(h, d, n);
  }
  Result<Unit, platform::FsError> sync(platform::FileHandle h) override { return p.sync(h); }
  void close(platform::FileHandle h) override { p.close(h); }
  Result<Unit, platform::FsError> rename(const std::string& a, const std::string& b) override { return p.rename(a, b); }
  Result<Unit, platform::FsError> rename_noreplace(const std::string& a, const std::string& b) override {
    return p.rename_noreplace(a, b);
  }
  Result<Unit, platform::FsError> remove(const std::string& a) override { return p.remove(a); }
  Result<Unit, platform::FsError> remove_dir(const std::string& a) override { return p.remove_dir(a); }
  Result<Unit, platform::FsError> make_dir(const std::string& a) override { return p.make_dir(a); }
  Result<Unit, platform::FsError> sync_dir(const std::string& a) override { return p.sync_dir(a); }
  Result<std::vector<platform::DirEntry>, platform::FsError> list_dir(const std::string& a) override {
    return p.list_dir(a);
  }
  Result<std::uint64_t, platform::FsError> free_space(const std::string&) override { return bytes; }
};
}  // namespace

TEST_F(DictationDownload, NeedsTheLanguageAndSixtyFourMiBFree) {
  use("ok");
  // The fixture's 168300 bytes and 64 MiB make 67277164. One byte less must fail and exactly that
  // much must do, so the limit itself counts as enough.
  const std::uint64_t need = home_.lang.total_bytes + 67108864;
  // The failing amount comes first. Were the language already installed by a good download, the
  // second ask would be answered at once and the space would not be checked.
  for (std::uint64_t free : {need - 1, need}) {
    FreeSpace seam(free);
    platform::set_files(&seam);
    vt::FakeApp app;
    json last = download(app);
    // The seam is a local of this pass, so it must be out of use before it is destroyed. The
    // download above has already been waited for.
    platform::set_files(nullptr);
    EXPECT_EQ(last["phase"], free == need ? "ready" : "error");
    if (free != need) {
      EXPECT_EQ(last["errorCode"], "insufficient_space");
    }
  }
  // Removal: the language goes, its status says missing, nothing is left behind.
  vt::FakeApp app;
  // This removes the folder that the second pass of the loop installed.
  json removed = answer_of(vt::call(app, "dictation_model_remove", {{"packId", nullptr}}));
  EXPECT_EQ(removed["state"], "missing");
  EXPECT_FALSE(vt::exists(home_.folder()));
  // A link in the language's place is refused and left alone.
  std::filesystem::create_directories(home_.base + "/target");
  std::filesystem::create_directory_symlink(home_.base + "/target", home_.folder());
  EXPECT_EQ(answer_of(vt::call(app, "dictation_model_remove", json::object())),
            "refusing to remove an unsafe model path");
  // The link was refused and not followed, so the folder it points to has to be there still.
  EXPECT_TRUE(vt::exists(home_.base + "/target"));
}

// Sessions: the fake audio backend and the scripted recogniser.
class DictationSession : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.install();
    audio_.devices_list = {{"mic-a"}, {"mic-b"}};
    audio_.default_name = "mic-a";
    platform::set_audio(&audio_);
  }
  // The order matters: the session's threads use both app_ and audio_, so the session is stopped
  // and waited for before the backend is taken away and the members are destroyed. A test that has
  // already stopped its session passes through here unharmed.
  void TearDown() override {
    vt::call(app_, "dictation_stop", {{"flush", false}});
    EXPECT_TRUE(session_over(app_));
    platform::set_audio(nullptr);
  }

  vt::VoiceHome home_;
  vt::ScopedEnv fake_{"VANTREL_TEST_SPEECH", "fake"};
  vt::FakeAudio audio_;
  vt::FakeApp app_;
};

TEST_F(DictationSession, BurstsBecomePartialsAndNumberedFinals) {
  // Utterance numbers run on through the whole process, so the test compares with the counter's
  // value at the start and not with a fixed number.
  const std::uint32_t first = dictation_flags().utterance_counter.load();
  ASSERT_EQ(answer_of(vt::call(app_, "dictation_start", {{"pauseMs", 400}})), nullptr);
  // The backend plays 800 ms of tone and 1500 ms of silence, twice. Each silence is longer than
  // the 400 ms asked for, so each burst ends as an utterance of its own. A 50 ms piece takes about
  // 12.5 ms, so both finals can come after little more than a second.
  ASSERT_TRUE(vt::wait_until([&] { return events_named(app_, "dictation_final").size() >= 2; }))
      << events_named(app_, "dictation_state").back().dump();
  auto finals = events_named(app_, "dictation_final");
  EXPECT_EQ(finals[0]["reason"], "natural_endpoint");
  EXPECT_EQ(finals[0]["utterance"], first);
  EXPECT_EQ(finals[1]["utterance"], first + 1);
  // A final carries both the cleaned text with its first letter raised and the recogniser's own
  // capitals. Partials are cleaned but not raised, hence "alpha" below.
  EXPECT_EQ(finals[0]["text"], "Alpha bravo");
  EXPECT_EQ(finals[0]["originalText"], "ALPHA BRAVO");
  EXPECT_EQ(keys_of(finals[0]), (std::vector<std::string>{"session", "utterance", "text", "originalText", "rescoring",
                                                          "engine", "mode", "reason"}));
  auto partials = events_named(app_, "dictation_partial");
  ASSERT_FALSE(partials.empty());
  EXPECT_EQ(partials[0]["text"], "alpha");
  // A partial is sent only when its text has changed, so no two neighbours may be equal, however
  // many pieces of audio lay between them.
  for (std::size_t i = 1; i < partials.size(); ++i) EXPECT_NE(partials[i]["text"], partials[i - 1]["text"]);
  // A second start while listening changes nothing.
  EXPECT_EQ(answer_of(vt::call(app_, "dictation_start", json::object())), "dictation is already listening");
  auto states = events_named(app_, "dictation_state");
  EXPECT_EQ(states.front()["state"], "starting");
  // The refused second start sent no state of its own, so the latest one is still from the running
  // session.
  EXPECT_EQ(states.back()["state"], "listening");
  EXPECT_EQ(states.back()["notice"], nullptr);
  EXPECT_EQ(answer_of(vt::call(app_, "dictation_language_catalog"))["held"], home_.lang.id);
  vt::call(app_, "dictation_stop", json::object());
  ASSERT_TRUE(session_over(app_));
  EXPECT_EQ(events_named(app_, "dictation_state").back()["state"], "ready");
}

TEST_F(DictationSession, StoppingFlushesOnceOrNotAtAll) {
  audio_.devices_list[0].burst_ms = 3000;  // still speaking when stopped
  for (bool flush : {true, false}) {
    vt::FakeApp app;
    ASSERT_EQ(answer_of(vt::call(app, "dictation_start", json::object())), nullptr);
    // A partial proves that there are words not yet made final. Without this wait the stop could
    // come before any speech, and a flush would have nothing to send.
    ASSERT_TRUE(vt::wait_until([&] { return !events_named(app, "dictation_partial").empty(); }));
    // Leaving "flush" out means flushing, so only the second pass names it.
    vt::call(app, "dictation_stop", flush ? json::object() : json{{"flush", false}});
    // Finals are counted only once the session is over, so a late or second one would be seen. The
    // wait also keeps this pass's app alive until no thread uses it.
    ASSERT_TRUE(session_over(app));
    auto finals = events_named(app, "dictation_final");
    ASSERT_EQ(finals.size(), flush ? 1u : 0u);
    if (flush) {
      EXPECT_EQ(finals[0]["reason"], "manual_stop");
    }
  }
}

TEST_F(DictationSession, AnUnknownMicrophoneFallsBackWithANotice) {
  ASSERT_EQ(answer_of(vt::call(app_, "dictation_start", {{"deviceName", "mic-z"}})), nullptr);
  ASSERT_TRUE(vt::wait_until([&] { return dictation_flags().microphone_open.load(); }));
  ASSERT_TRUE(vt::wait_until([&] { return events_named(app_, "dictation_state").back()["state"] == "listening"; }));
  json listening = events_named(app_, "dictation_state").back();
  // Falling back is not a failure: the sentence travels as a notice, while the error stays null
  // and the session keeps listening.
  EXPECT_EQ(listening["notice"],
            "The chosen microphone is not on this machine, so mic-a is listening instead. Pick another in Settings.");
  EXPECT_EQ(listening["error"], nullptr);
  EXPECT_EQ(keys_of(listening).back(), "notice");
  EXPECT_TRUE(dictation_flags().running.load());
}

TEST_F(DictationSession, CaptureFailuresEndTheSessionWithTheirSentence) {
  using F = au::SampleFormat;
  struct Case {
    std::function<void(vt::FakeAudio&)> setup;
    std::string sentence;
  };
  // The rates 7999 and 192001 lie on either side of what a session takes; the device layer reports
  // them as they are, so it is the session that refuses. In the last row the stream delivers six
  // 50 ms pieces, 300 ms in all, and then reports its error, so this session fails after it has
  // begun to hear sound.
  const Case cases[] = {
      {[](vt::FakeAudio& a) {
         a.default_name.reset();
         a.devices_list.clear();
       },
       "no microphone found"},
      {[](vt::FakeAudio& a) { a.devices_list[0].config.sample_rate = 7999; },
       "microphone sample rate 7999 Hz is unsupported"},
      {[](vt::FakeAudio& a) { a.devices_list[0].config.sample_rate = 192001; },
       "microphone sample rate 192001 Hz is unsupported"},
      {[](vt::FakeAudio& a) { a.devices_list[0].config.format = F::I32; }, "unsupported microphone sample format I32"},
      {[](vt::FakeAudio& a) { a.devices_list[0].config.format = F::F64; }, "unsupported microphone sample format F64"},
      {[](vt::FakeAudio& a) { a.devices_list[0].error_after_ms = 300; },
       "microphone stream stopped: the device was unplugged"},
  };
  for (const Case& c : cases) {
    vt::FakeAudio audio;
    audio.devices_list = {{"mic-a"}};
    audio.default_name = "mic-a";
    c.setup(audio);
    platform::set_audio(&audio);
    vt::FakeApp app;
    // The start itself is accepted in every row. The capture failure shows only afterwards, in the
    // state events, so the test has to wait for the session to end.
    ASSERT_EQ(answer_of(vt::call(app, "dictation_start", json::object())), nullptr) << c.sentence;
    ASSERT_TRUE(session_over(app)) << c.sentence;
    ASSERT_TRUE(vt::wait_until([] { return microphone_owner() == MicOwner::None; }));
    // The unplugged device had already played part of a burst; even then, a failed session does
    // not turn what it heard into a final.
    EXPECT_TRUE(events_named(app, "dictation_final").empty()) << c.sentence;
    json last = events_named(app, "dictation_state").back();
    EXPECT_EQ(last["error"], c.sentence);
    EXPECT_EQ(last["modelError"], c.sentence);
    EXPECT_EQ(last["state"], "error");
    // A stream lowers this count through a reference to its backend when it is destroyed, so it
    // must be gone before this row's backend is.
    EXPECT_EQ(audio.streams_open.load(), 0);
    platform::set_audio(&audio_);
  }
  // For the page, a new start clears the last message.
  ASSERT_EQ(answer_of(vt::call(app_, "dictation_start", json::object())), nullptr);
  // The first event is the one to look at, since it is sent as the new session starts and must no
  // longer carry the last row's sentence.
  EXPECT_EQ(events_named(app_, "dictation_state").front()["modelError"], nullptr);
}

TEST_F(DictationSession, TheMicrophoneHasOneOwner) {
  ASSERT_TRUE(claim_microphone(MicOwner::Recording));
  EXPECT_EQ(answer_of(vt::call(app_, "dictation_start", json::object())),
            "A voice note is recording. Stop it before dictating — the microphone has one owner at a time.");
  release_microphone();
  // Dictation owning the microphone while no session runs is what a new start meets when the last
  // session is still closing its stream. It gets a sentence of its own, not the one about a voice
  // note.
  ASSERT_TRUE(claim_microphone(MicOwner::Dictation));
  EXPECT_EQ(answer_of(vt::call(app_, "dictation_start", json::object())),
            "The previous microphone stream is still shutting down");
  release_microphone();
  EXPECT_FALSE(dictation_flags().running.load());
  // A language that is not downloaded is refused with its size.
  std::filesystem::remove_all(home_.folder());
  forget_verified_model(home_.l());
  // The fixture language has 168300 bytes, well under one megabyte, so its size is shown as 0 MB.
  EXPECT_EQ(answer_of(vt::call(app_, "dictation_start", json::object())),
            "English dictation is not downloaded on this machine. Download it under Dictation languages in Settings — "
            "0 MB, once.");
}

// Complete by size but other bytes: the worker's proof refuses them before any recogniser is
// made, with the scripted one and with the real library, which would end the process on them.
TEST_F(DictationSession, FilesChangedSinceTheLastProofNeverReachTheRecogniser) {
  set_speech_library_path(std::string(VANTREL_BINARY_DIR) + "/speech/libsherpa-onnx-c-api.so");
  vt::write_text(home_.folder() + "/" + home_.lang.files[0].name, std::string(home_.lang.files[0].size, '\x08'));
  for (const char* engine : {"fake", "real"}) {
    forget_verified_model(home_.l());  // each engine meets the files unproven, as after a restart
    vt::ScopedEnv speech("VANTREL_TEST_SPEECH",
                         std::string(engine) == "fake" ? std::optional<std::string>("fake") : std::nullopt);
    vt::FakeApp app;
    // The start is accepted because the file sizes still match. The worker finds the changed bytes
    // later, when it computes the digest.
    ASSERT_EQ(answer_of(vt::call(app, "dictation_start", json::object())), nullptr) << engine;
    ASSERT_TRUE(session_over(app)) << engine;
    EXPECT_EQ(events_named(app, "dictation_state").back()["error"],
              "The dictation model failed verification and was not activated.")
        << engine;
    EXPECT_EQ(audio_.streams_open.load(), 0);
    EXPECT_EQ(answer_of(vt::call(app, "dictation_language_catalog"))["held"], nullptr);
  }
}

// Files that pass their proof but are no model the speech library can use: random bytes (it
// throws through its C functions) and a valid ONNX file of another kind (it crashes). Each set
// is loaded first in a child of ours, so the session ends with its sentence, the microphone never
// opens and this process, the app here, lives on; a second start of the same files asks no
// second child.
TEST_F(DictationSession, FilesTheLibraryCannotLoadEndTheSessionAndTheAppLives) {
  set_speech_library_path(std::string(VANTREL_BINARY_DIR) + "/speech/libsherpa-onnx-c-api.so");
  vt::ScopedEnv real("VANTREL_TEST_SPEECH", std::nullopt);
  struct Case {
    const char* name;
    std::optional<std::string> encoder;  // nothing: the fixture's own random bytes
  };
  const Case cases[] = {{"random bytes", std::nullopt}, {"an ONNX model of another kind", vt::onnx_of_another_kind()}};
  for (const Case& c : cases) {
    // A copy is changed, so the fixture stays as it was for the next row. The catalogue row is
    // then computed from the changed bytes, which makes their size and digest correct: the files
    // pass the proof and the library is what has to reject them.
    vt::FixtureFiles files = home_.fixture;
    if (c.encoder) files.files[0].second = *c.encoder;
    std::vector<DictationLanguage> rows = {files.language(home_.lang.address_prefix)};
    for (std::size_t i = 1; i < 7; ++i) rows.push_back(dictation_catalogue()[i]);
    set_dictation_catalogue_for_tests(rows);
    forget_verified_model(home_.l());
    std::filesystem::remove_all(home_.folder());
    files.install(home_.models, home_.lang.folder);
    // The count covers the whole process, so only its growth over the two starts is compared.
    const std::uint64_t checks = speech_load_checks_started();
    for (int start = 0; start < 2; ++start) {
      vt::FakeApp app;
      ASSERT_EQ(answer_of(vt::call(app, "dictation_start", {{"holdModel", false}})), nullptr) << c.name;
      ASSERT_TRUE(session_over(app)) << c.name;
      EXPECT_EQ(events_named(app, "dictation_state").back()["error"],
                "Sherpa could not load the verified Zipformer model; dictation stayed off")
          << c.name;
      EXPECT_TRUE(events_named(app, "dictation_final").empty()) << c.name;
      EXPECT_EQ(audio_.streams_open.load(), 0) << c.name;
    }
    // One check for two starts: the second took the remembered verdict for the same files and
    // still ended with the same sentence.
    EXPECT_EQ(speech_load_checks_started(), checks + 1) << c.name;
  }
  // Every check's child was waited for: none is left defunct.
  EXPECT_EQ(vt::defunct_children(), std::vector<int>{});
}

TEST(AudioDevices, ListsAndTheChosenSpeaker) {
  vt::FakeAudio audio;
  // Two speakers share a name on purpose. Devices are known by name alone, so both are listed, and
  // both are marked as the default.
  audio.devices_list = {{"speaker-a"}, {"speaker-b"}, {"speaker-a"}};
  audio.default_name = "speaker-a";
  platform::set_audio(&audio);
  vt::FakeApp app;
  json out = answer_of(vt::call(app, "output_devices"));
  EXPECT_EQ(out["devices"],
            json::parse(R"([{"name":"speaker-a","isDefault":true},{"name":"speaker-b","isDefault":false},
                                            {"name":"speaker-a","isDefault":true}])"));
  EXPECT_EQ(out["selectedName"], nullptr);
  EXPECT_EQ(answer_of(vt::call(app, "set_output_device", {{"name", ""}})),
            json::parse(R"({"selectedName":null,"defaultName":"speaker-a","available":true})"));
  // The name is trimmed and kept although no such speaker is there now; "available" tells the page
  // that the choice cannot be used at present.
  EXPECT_EQ(answer_of(vt::call(app, "set_output_device", {{"name", " gone "}})),
            json::parse(R"({"selectedName":"gone","defaultName":"speaker-a","available":false})"));
  EXPECT_EQ(answer_of(vt::call(app, "set_output_device", {{"name", std::string(257, 'n')}})),
            "that speaker name is too long to be a device name");
  // The refused name of 257 characters changed nothing, so the choice made before it still stands.
  EXPECT_EQ(answer_of(vt::call(app, "output_devices"))["selectedName"], "gone");
  EXPECT_EQ(keys_of(answer_of(vt::call(app, "input_devices"))), (std::vector<std::string>{"devices", "defaultName"}));
  // The chosen speaker outlives this app, so it is cleared before the test ends.
  vt::call(app, "set_output_device", {{"name", nullptr}});
  platform::set_audio(nullptr);
}

// The real ALSA layer over a configuration of the test's own: "default" is a plug over ALSA's
// file device reading a raw file of speech-level bursts and pauses, then silence, and
// "vt_second" another device of the same kind. The file is in the configuration the device's
// parameters leave us to choose (48 kHz, two channels, 32-bit float), as the file device reads
// its file right only when the plug converts nothing. It hands the audio out as fast as it is
// asked; the stream paces it, so the session hears it as spoken.
class AlsaFileMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string raw;
    auto put = [&](double seconds, bool loud) {
      for (int i = 0; i < static_cast<int>(seconds * 48000); ++i) {
        // The angle grows by a third of FakeAudio's step because 48000 Hz is three times its
        // 16000, so both play the same pitch. The division is not cut to whole numbers, as 0.05 *
        // i is already floating point.
        const float v = loud ? 0.18f * static_cast<float>(std::sin(0.05 * i / 3)) : 0.0f;
        for (int ch = 0; ch < 2; ++ch) raw.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
    };
    // Each 0.8 s part is 38400 frames of two 4-byte floats, 307200 bytes, so the file holds 3.2 s
    // of sound. The 0.8 s gaps are longer than the 400 ms pause the test asks for, so each burst
    // ends by itself.
    for (int burst = 0; burst < 2; ++burst) {
      put(0.8, true);
      put(0.8, false);
    }
    vt::write_text(dir_ + "/speech.raw", raw);
    const std::string device = R"({
  type plug
  slave { pcm { type file slave.pcm { type null } file "/dev/null" infile ")" +
                               dir_ +
                               R"(/speech.raw" format "raw" } format FLOAT_LE rate 48000 channels 2 }
  hint { show on description "a raw file" }
})";
    // The exclamation mark makes ALSA replace any earlier definition of "default" instead of
    // merging with it. Both names read the same file, each through an opening of its own.
    vt::write_text(dir_ + "/asound.conf", "pcm.!default " + device + "\npcm.vt_second " + device + "\n");
    // No replacement backend may be in force here, since the point is to go through the real ALSA
    // layer.
    platform::set_audio(nullptr);
  }
  void TearDown() override {
    vt::call(app_, "dictation_stop", {{"flush", false}});
    EXPECT_TRUE(session_over(app_));
  }

  // The folder comes first because the next member builds its path from it. The configuration file
  // itself is written in SetUp, before any call reaches ALSA.
  std::string dir_ = vt::scratch_dir();
  vt::ScopedEnv alsa_{"ALSA_CONFIG_PATH", dir_ + "/asound.conf"};
  vt::VoiceHome home_;
  vt::ScopedEnv fake_{"VANTREL_TEST_SPEECH", "fake"};
  vt::FakeApp app_;
};

TEST_F(AlsaFileMicrophone, BurstsAndPausesBecomeFinalsAndAStopFlushesOnce) {
  home_.install();
  json mics = answer_of(vt::call(app_, "input_devices"));
  EXPECT_EQ(mics["defaultName"], "default");
  EXPECT_EQ(mics["devices"],
            json::parse(R"([{"name":"default","isDefault":true},{"name":"vt_second","isDefault":false}])"));
  auto config = au::device_default_config("default", au::AudioDirection::Capture);
  ASSERT_TRUE(config.ok()) << config.error();
  // These three values must match how the raw file was written. With any other choice the plug
  // would convert, and the bursts and pauses would no longer be read as intended, so this is
  // checked before a session starts.
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->format, au::SampleFormat::F32);

  const std::uint32_t first = dictation_flags().utterance_counter.load();
  ASSERT_EQ(answer_of(vt::call(app_, "dictation_start", {{"pauseMs", 400}, {"deviceName", "no-such-mic"}})), nullptr);
  ASSERT_TRUE(vt::wait_until([&] { return events_named(app_, "dictation_final").size() >= 2; }))
      << json(events_named(app_, "dictation_partial")).dump() << json(events_named(app_, "dictation_final")).dump();
  auto finals = events_named(app_, "dictation_final");
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(finals[i]["reason"], "natural_endpoint");
    EXPECT_EQ(finals[i]["utterance"], first + i);
  }
  EXPECT_EQ(finals[0]["text"], "Alpha bravo");
  EXPECT_FALSE(events_named(app_, "dictation_partial").empty());
  // The unknown name fell back to the default, said once in the notice, and listening went on.
  json listening;
  // The last listening state is kept, not simply the last state, so the check does not depend on
  // what came after it.
  for (const json& s : events_named(app_, "dictation_state"))
    if (s["state"] == "listening") listening = s;
  EXPECT_EQ(listening["notice"],
            "The chosen microphone is not on this machine, so default is listening instead. Pick another in Settings.");
  EXPECT_EQ(listening["error"], nullptr);
  EXPECT_TRUE(dictation_flags().running.load());
  EXPECT_EQ(dictation_flags().capture_rate.load(), config->sample_rate);

  // Silence to the end: a stop with flushing sends no final, as nothing is left to say.
  vt::call(app_, "dictation_stop", json::object());
  ASSERT_TRUE(session_over(app_));
  // Still the two finals from the bursts. The wait for the session's end comes first, so a third
  // one sent by the stop would be counted.
  EXPECT_EQ(events_named(app_, "dictation_final").size(), 2u);
}

// The speech library itself, through our declarations of its structures (the speech probe):
// with one of the four files left out in turn, the library's refusal names that very field and
// the path we put there, and its printed configuration shows every value we set where it
// belongs. The other three paths exist but are never read: the library refuses first.
TEST(SpeechLibrary, EachLeftOutFileIsNamedAtItsOwnField) {
  const std::string lib = std::string(VANTREL_BINARY_DIR) + "/speech/libsherpa-onnx-c-api.so";
  const std::string probe = std::string(VANTREL_BINARY_DIR) + "/tools/speech_probe";
  ASSERT_TRUE(vt::exists(lib)) << "the build puts the speech library at " << lib;
  const std::string dir = vt::scratch_dir();
  const std::vector<std::string> present = {dir + "/enc.onnx", dir + "/dec.onnx", dir + "/join.onnx",
                                            dir + "/tokens.txt"};
  // The files are empty but present, so the one path left out is the only one the library can call
  // missing.
  for (const std::string& p : present) vt::write_text(p, "");
  // The order here is the order of the paths, so one index picks both the file left out and the
  // field that must be named. A structure whose fields were out of place would show the path under
  // another name.
  const char* fields[] = {"transducer encoder: '", "transducer decoder: '", "joiner: '", "tokens: '"};
  for (int k = 0; k < 4; ++k) {
    std::vector<std::string> paths = present;
    paths[k] = dir + "/left-out-" + std::to_string(k);
    // A library that hangs is ended after 60 seconds and fails the checks below. Error output is
    // joined to normal output, so a message is found whichever way it was printed.
    std::string cmd = "timeout 60 '" + probe + "' '" + lib + "'";
    for (const std::string& p : paths) cmd += " '" + p + "'";
    cmd += " --debug 2>&1";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() < (1u << 20)) out.append(buf, n);
      ::pclose(f);
    }
    EXPECT_NE(out.find(std::string(fields[k]) + paths[k] + "' does not exist"), std::string::npos) << out;
    EXPECT_NE(out.find("\nrefused\n"), std::string::npos) << out;
    // The configuration is checked only in the last round, when just the tokens file is left out:
    // the encoder, decoder and joiner paths are then the ones in `present`, which the final check
    // compares against.
    if (k != 3) continue;
    for (const char* shown :
         {"sampling_rate=16000, feature_dim=80", "encoder=\"", "num_threads=4", "debug=True", "provider=\"cpu\"",
          "rule2=EndpointRule(must_contain_nonsilence=True, min_trailing_silence=1.2",
          "ctc_fst_decoder_config=OnlineCtcFstDecoderConfig(graph=\"\", max_active=4)", "enable_endpoint=True",
          "max_active_paths=4", "decoding_method=\"modified_beam_search\"", "hotwords_file=\"\""})
      EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    // The three paths are looked for as one run of text, so two swapped fields would fail even
    // though each path appears somewhere.
    EXPECT_NE(out.find("encoder=\"" + present[0] + "\", decoder=\"" + present[1] + "\", joiner=\"" + present[2]),
              std::string::npos)
        << out;
  }
}
