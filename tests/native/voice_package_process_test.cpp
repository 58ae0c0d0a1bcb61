// Voice package installs and removals in fresh processes (the prober), killed by SIGKILL before
// each file step in turn: the next catalogue finds the old package, the new one, or none only
// where the kill fell between the two renames, and nothing beside it but the lock file.
#include <gtest/gtest.h>

#include <sstream>

#include "dictation_fixture.h"
#include "prober_run.h"
#include "voice_package_fixture.h"

namespace {

using vantrel::json;

const std::string kLockFile = ".kokoro-multi-lang-v1_0.install.lock";
const std::string kPackage = "kokoro-multi-lang-v1_0-v1";
const std::string kVoice = R"({"voiceId":"kokoro.multi.v1_0.af_sky"})";
const std::string kSettled = R"({"event":"voice-package-progress","key":"terminal","values":[true]})";

// Which fixture the folder holds, whole: 1 for `a`, 2 for `b`, 0 for anything else.
int holds(const std::string& folder, const vt::VoicePackageFixture& a, const vt::VoicePackageFixture& b) {
  for (int which : {1, 2}) {
    const vt::VoicePackageFixture& f = which == 1 ? a : b;
    bool same = true;
    for (const auto& [p, bytes] : f.files)
      same = same && vt::exists(folder + "/" + p) && vt::read_text(folder + "/" + p) == bytes;
    if (same) return which;
  }
  return 0;
}

// The first answer the prober printed, past the events.
json first_answer(const vt::ProberRun& run) {
  std::istringstream in(run.out);
  std::string l;
  while (std::getline(in, l))
    if (l.rfind("answer: ", 0) == 0) return json::parse(l.substr(8), nullptr, false);
  return json();
}

// Each test walks every fourth file step, from the first to the fourth, so the quarters of a
// walk run side by side.
class VoicePackageProcess : public ::testing::TestWithParam<long> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.up());
    ASSERT_FALSE(fresh_.archive.empty());
    const std::string url = server_.prefix("ok") + "kokoro-multi-lang-v1_0.tar.bz2";
    // The old package is written as an install of the fresh data would write it, so it fails
    // only on its files: a damaged installed package.
    vantrel::set_voice_package_data_for_tests(fresh_.data(url));
    env_ = {{"VANTREL_TEST_VOICE_DATA", fresh_.data_file(url)}, {"VANTREL_TEST_DOWNLOADS", server_.downloads_file()}};
  }
  void TearDown() override { vantrel::set_voice_package_data_for_tests(std::nullopt); }
  std::string voices() const { return base_ + "/com.orlemokestu.vantrel/models/voices"; }
  void reset(const vt::VoicePackageFixture* installed) {
    std::filesystem::remove_all(voices());
    std::filesystem::create_directories(voices());
    if (installed) installed->install(voices());
  }
  vt::ProberRun run(const std::vector<std::string>& calls, long crash_at = 0) {
    auto env = env_;
    if (crash_at > 0) env["VANTREL_TEST_CRASH_AT"] = std::to_string(crash_at);
    std::vector<std::string> args{"--events"};
    args.insert(args.end(), calls.begin(), calls.end());
    return vt::prober(base_, args, env);
  }
  // The catalogue of a fresh process: the state every row shares.
  std::string catalogue_state(const std::string& when) {
    vt::ProberRun c = run({"voice_package_catalog"});
    const json rows = first_answer(c)["voices"];
    EXPECT_TRUE(rows.is_array()) << when << "\n" << c.out << c.err;
    if (!rows.is_array() || rows.size() != 48) return "";
    for (const json& r : rows) EXPECT_EQ(r["state"], rows[0]["state"]) << when;
    return rows[0]["state"];
  }

  // What a fresh catalogue finds: the new package, the old one (damaged) or none only where
  // the end fell between the two renames, and nothing beside it but the lock file.
  void expect_old_new_or_none(const std::string& when) {
    const std::string state = catalogue_state(when);
    const std::string folder = voices() + "/" + kPackage;
    if (state == "ready") {
      EXPECT_EQ(holds(folder, fresh_, old_), 1) << when;
    } else if (state == "corrupt") {
      EXPECT_EQ(holds(folder, fresh_, old_), 2) << when;
    } else {
      EXPECT_EQ(state, "not_installed") << when;
    }
    const std::set<std::string> want =
        state == "not_installed" ? std::set<std::string>{kLockFile} : std::set<std::string>{kLockFile, kPackage};
    EXPECT_EQ(vt::names_in(voices()), want) << when;
  }

  std::string base_ = vt::scratch_dir();
  vt::VoicePackageFixture fresh_{7};
  vt::VoicePackageFixture old_{9};
  vt::ModelServer server_{fresh_.serve};
  std::map<std::string, std::string> env_;
};

TEST_P(VoicePackageProcess, AnInstallKilledBeforeAnyFileStep) {
  int killed = 0;
  for (long at = GetParam(); at < 600; at += 4) {
    reset(&old_);
    vt::ProberRun crash = run({"voice_package_download", kVoice, "@wait", kSettled}, at);
    if (crash.signal != SIGKILL) {
      ASSERT_NE(crash.out.find(R"("phase":"ready")"), std::string::npos) << crash.out << crash.err;
      break;
    }
    ++killed;
    expect_old_new_or_none("killed before file step " + std::to_string(at));
  }
  EXPECT_GT(killed, 10);
}

// The app ends while an install is under way on its own thread: at its answer, while the
// archive arrives, while it is proven and unpacked, and once it has ended; by the page's quit or
// by the host simply ending. No run dies of a signal, what is left is whole, and the next
// install ends ready.
TEST_P(VoicePackageProcess, QuittingDuringAnInstallNeverCrashes) {
  struct Moment {
    const char* name;
    std::string wait;  // the event waited for, or none
    bool by_quit;
  };
  const std::string phase = R"({"event":"voice-package-progress","key":"phase","values":[")";
  const Moment moments[] = {
      {"at the answer", "", false},
      {"at the answer, by quit", "", true},
      {"while downloading", phase + R"(downloading"]})", false},
      {"while proving, by quit", phase + R"(verifying"]})", true},
      {"while proving", phase + R"(verifying"]})", false},
      {"once ended, by quit", kSettled, true},
  };
  for (const Moment& m : moments) {
    reset(&old_);
    std::vector<std::string> calls{"voice_package_download", kVoice};
    if (!m.wait.empty()) calls.insert(calls.end(), {"@wait", m.wait});
    if (m.by_quit) calls.push_back("quit_application");
    vt::ProberRun r = run(calls);
    const std::string when = std::string(m.name) + " (" + std::to_string(GetParam()) + ")";
    EXPECT_EQ(r.signal, 0) << when << "\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << when << "\n" << r.out << r.err;
    expect_old_new_or_none(when);
    vt::ProberRun next = run({"voice_package_download", kVoice, "@wait", kSettled});
    EXPECT_NE(next.out.find(R"("phase":"ready")"), std::string::npos) << when << "\n" << next.out << next.err;
    EXPECT_EQ(holds(voices() + "/" + kPackage, fresh_, old_), 1) << when;
  }
}

TEST_P(VoicePackageProcess, ARemovalKilledBeforeAnyFileStep) {
  int killed = 0;
  for (long at = GetParam(); at < 300; at += 4) {
    reset(&fresh_);
    vt::ProberRun crash = run({"voice_package_remove", kVoice}, at);
    if (crash.signal != SIGKILL) {
      EXPECT_EQ(first_answer(crash)["removed"], true) << crash.out << crash.err;
      EXPECT_EQ(vt::names_in(voices()), std::set<std::string>{kLockFile});
      break;
    }
    ++killed;
    const std::string when = "killed before file step " + std::to_string(at);
    const std::string state = catalogue_state(when);
    if (state == "ready") {
      EXPECT_EQ(holds(voices() + "/" + kPackage, fresh_, old_), 1) << when;
      EXPECT_EQ(vt::names_in(voices()), (std::set<std::string>{kLockFile, kPackage})) << when;
    } else {
      EXPECT_EQ(state, "not_installed") << when;
      EXPECT_EQ(vt::names_in(voices()), std::set<std::string>{kLockFile}) << when;
    }
  }
  EXPECT_GE(killed, 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, VoicePackageProcess, ::testing::Values(1L, 2L, 3L, 4L));

}  // namespace
