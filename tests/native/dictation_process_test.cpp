// Dictation language downloads and removals in fresh processes (the prober), killed by SIGKILL
// before each file step in turn: whatever the kill left, the next change of that language ends
// with one proven folder under the language's name and no working or rollback folder.
#include <gtest/gtest.h>

#include <set>

#include "dictation_fixture.h"
#include "prober_run.h"
#include "voice/dictation_catalog.h"

namespace {

using vantrel::json;

const char* kLockFile = ".streaming-zipformer.install.lock";
const std::string kDownload = R"({"packId":null})";
const std::string kSettled =
    R"({"event":"dictation_model_progress","key":"phase","values":["ready","error","cancelled"]})";

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  if (!vt::exists(folder)) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Which fixture the folder holds, whole: 1 for `a`, 2 for `b`, 0 for anything else.
int holds(const std::string& folder, const vt::FixtureFiles& a, const vt::FixtureFiles& b) {
  for (int which : {1, 2}) {
    const vt::FixtureFiles& f = which == 1 ? a : b;
    bool same = names_in(folder).size() == f.files.size();
    for (const auto& [name, bytes] : f.files) same = same && vt::read_text(folder + "/" + name) == bytes;
    if (same) return which;
  }
  return 0;
}

// Each test walks every other file step, from the first or the second, so the two halves of
// a walk run side by side.
class DictationProcess : public ::testing::TestWithParam<long> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.up());
    env_ = {{"VANTREL_TEST_VOICE_DATA", fresh_.catalogue_file(server_.prefix("ok"))},
            {"VANTREL_TEST_DOWNLOADS", server_.downloads_file()}};
  }
  std::string models() const { return base_ + "/com.orlemokestu.vantrel/models"; }
  std::string folder() const { return models() + "/" + vantrel::dictation_catalogue().front().folder; }
  void reset(const vt::FixtureFiles* installed) {
    std::filesystem::remove_all(models());
    std::filesystem::create_directories(models());
    if (installed) installed->install(models(), vantrel::dictation_catalogue().front().folder);
  }
  vt::ProberRun run(const std::vector<std::string>& calls, long crash_at = 0) {
    auto env = env_;
    if (crash_at > 0) env["VANTREL_TEST_CRASH_AT"] = std::to_string(crash_at);
    std::vector<std::string> args{"--events"};
    args.insert(args.end(), calls.begin(), calls.end());
    return vt::prober(base_, args, env);
  }
  // The next download, uncrashed: ready, the proven files and nothing else beside them.
  void expect_settled(const std::string& when) {
    vt::ProberRun next = run({"dictation_model_download", kDownload, "@wait", kSettled});
    EXPECT_NE(next.out.find(R"("phase":"ready")"), std::string::npos) << when << "\n" << next.out << next.err;
    EXPECT_EQ(names_in(models()), (std::set<std::string>{kLockFile, vantrel::dictation_catalogue().front().folder}))
        << when;
    EXPECT_EQ(holds(folder(), fresh_, old_), 1) << when;
  }

  std::string base_ = vt::scratch_dir();
  vt::FixtureFiles fresh_{7};
  vt::FixtureFiles old_{9};  // the same names and sizes, other bytes: a folder that fails its proof
  vt::ModelServer server_{fresh_.dir};
  std::map<std::string, std::string> env_;
};

TEST_P(DictationProcess, ADownloadKilledBeforeAnyFileStep) {
  int killed = 0;
  for (long at = GetParam(); at < 400; at += 2) {
    reset(&old_);
    vt::ProberRun crash = run({"dictation_model_download", kDownload, "@wait", kSettled}, at);
    if (crash.signal != SIGKILL) {
      ASSERT_NE(crash.out.find(R"("phase":"ready")"), std::string::npos) << crash.out << crash.err;
      break;
    }
    ++killed;
    const std::string when = "killed before file step " + std::to_string(at);
    // Under the language's name: the old folder or the whole new one, never a part.
    if (vt::exists(folder())) EXPECT_NE(holds(folder(), fresh_, old_), 0) << when;
    expect_settled(when);
  }
  EXPECT_GT(killed, 10);
}

TEST_P(DictationProcess, ARemovalKilledBeforeAnyFileStep) {
  int killed = 0;
  for (long at = GetParam(); at < 200; at += 2) {
    reset(&fresh_);
    vt::ProberRun crash = run({"dictation_model_remove", kDownload}, at);
    if (crash.signal != SIGKILL) {
      EXPECT_NE(crash.out.find(R"(answer: {"schemaVersion":3)"), std::string::npos) << crash.out << crash.err;
      EXPECT_NE(crash.out.find(R"("state":"missing")"), std::string::npos) << crash.out << crash.err;
      EXPECT_EQ(names_in(models()), (std::set<std::string>{kLockFile}));
      break;
    }
    ++killed;
    const std::string when = "killed before file step " + std::to_string(at);
    if (vt::exists(folder())) EXPECT_EQ(holds(folder(), fresh_, old_), 1) << when;
    // The next change proves what is left (or fetches it again) and clears the rest away.
    expect_settled(when);
  }
  EXPECT_GT(killed, 1);
}

// The app ends while a download is finishing on its own thread: as soon as it was asked for,
// once its files are being proven, and once it is ready; by the page's quit or by the host
// simply ending. Each moment is taken several times (three under each of the two parameters),
// since the proof's length varies. No run dies of a signal, and the next download finds one
// proven folder.
TEST_P(DictationProcess, QuittingAsADownloadEndsNeverCrashes) {
  struct Moment {
    const char* name;
    const char* phase;  // the phase waited for, or none
    bool by_quit;
  };
  const Moment moments[] = {
      {"at the answer", nullptr, false},     {"at the answer, by quit", nullptr, true},
      {"while proving", "verifying", false}, {"while proving, by quit", "verifying", true},
      {"once ready", "ready", false},        {"once ready, by quit", "ready", true},
  };
  for (const Moment& m : moments) {
    for (int round = 0; round < 3; ++round) {
      reset(&old_);
      std::vector<std::string> calls{"dictation_model_download", kDownload};
      if (m.phase) {
        calls.push_back("@wait");
        calls.push_back(std::string(R"({"event":"dictation_model_progress","key":"phase","values":[")") + m.phase +
                        "\"]}");
      }
      if (m.by_quit) calls.push_back("quit_application");
      vt::ProberRun r = run(calls);
      const std::string when = std::string(m.name) + ", round " + std::to_string(round);
      EXPECT_EQ(r.signal, 0) << when << "\n" << r.err;
      EXPECT_EQ(r.exit_code, 0) << when << "\n" << r.out << r.err;
      expect_settled(when);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FromStep, DictationProcess, ::testing::Values(1L, 2L));

}  // namespace
