/*
 * Checks the sweep of leftover speech files against real folders and files. Each test points
 * LOCALAPPDATA at its own scratch directory, fills the speech folder by hand, then compares the
 * count in the sweep's sentence with what is left on disk. The second test adds real child
 * processes, because a file's fate there depends on whether the process id in its name is still
 * running.
 */
#include "voice/voice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

using namespace vantrel;

TEST(SpeechTemp, SweepsOnlyLeftoverUtterances) {
  std::string base = vt::scratch_dir();
  vt::ScopedEnv lad("LOCALAPPDATA", base);
  vt::FakeApp app;
  EXPECT_EQ(sweep_speech_temp(app).value(), "0 left by an earlier run");  // no folder yet
  EXPECT_FALSE(vt::exists(base + "/com.orlemokestu.vantrel"));            // and none is made

  std::string dir = base + "/com.orlemokestu.vantrel/speech-temp";
  ASSERT_EQ(speech_temp_folder().value(), dir);
  ::mkdir((base + "/com.orlemokestu.vantrel").c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  // The part between prefix and suffix may be a number, letters or nothing at all.
  for (const char* n : {"utterance-1.wav", "utterance-abc.wav", "utterance-.wav"})
    vt::write_text(dir + "/" + n, "RIFF");
  // The match is case-sensitive at both ends, and ".wav" has to end the name.
  for (const char* n : {"utterance-1.wav.part", "Utterance-2.wav", "other.wav", "utterance-3.WAV", "utterance"})
    vt::write_text(dir + "/" + n, "keep");
  ::mkdir((dir + "/utterance-dir.wav").c_str(), 0755);
  EXPECT_EQ(sweep_speech_temp(app).value(), "3 left by an earlier run");
  EXPECT_FALSE(vt::exists(dir + "/utterance-1.wav"));
  for (const char* n :
       {"utterance-1.wav.part", "Utterance-2.wav", "other.wav", "utterance-3.WAV", "utterance", "utterance-dir.wav"})
    EXPECT_TRUE(vt::exists(dir + "/" + n)) << n;
  // The directory named like an utterance is neither removed nor counted.
  EXPECT_EQ(sweep_speech_temp(app).value(), "0 left by an earlier run");
}

// Another instance sharing the folder keeps the reply it is reading; the files of processes
// that are gone, and this process's own, are swept.
TEST(SpeechTemp, FilesOfAnotherRunningInstanceStay) {
  std::string base = vt::scratch_dir();
  vt::ScopedEnv lad("LOCALAPPDATA", base);
  const std::string dir = base + "/com.orlemokestu.vantrel/speech-temp";
  ::mkdir((base + "/com.orlemokestu.vantrel").c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  // The child is reaped before its id is used, since an unreaped child still holds its process id.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string kept = "utterance-" + std::to_string(live) + "-4.wav";
  const std::string swept[] = {"utterance-" + std::to_string(gone) + "-2.wav",
                               "utterance-" + std::to_string(::getpid()) + "-9.wav", "utterance-1-x.wav"};
  vt::write_text(dir + "/" + kept, "RIFF");
  for (const std::string& n : swept) vt::write_text(dir + "/" + n, "RIFF");
  vt::FakeApp app;
  EXPECT_EQ(sweep_speech_temp(app).value(), "3 left by an earlier run");
  EXPECT_TRUE(vt::exists(dir + "/" + kept));
  for (const std::string& n : swept) EXPECT_FALSE(vt::exists(dir + "/" + n)) << n;
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  // With its process killed and reaped, the kept file now counts as a leftover.
  EXPECT_EQ(sweep_speech_temp(app).value(), "1 left by an earlier run");
}
