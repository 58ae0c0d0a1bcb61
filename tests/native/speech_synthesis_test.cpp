// The offline synthesiser: the speech library through our declarations of its structures,
// proven field by field, and the scripted synthesiser of tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "test_support.h"
#include "voice/sherpa.h"

using namespace vantrel;

// With one of the Kokoro package's paths left out in turn, the library's refusal names that
// very field and the path we put there; its printed configuration shows each path where it
// belongs and the other families' scales as we set them.
TEST(SpeechLibrary, EachLeftOutSynthesizerFileIsNamedAtItsOwnField) {
  const std::string lib = std::string(VANTREL_BINARY_DIR) + "/speech/libsherpa-onnx-c-api.so";
  const std::string probe = std::string(VANTREL_BINARY_DIR) + "/tools/speech_probe";
  ASSERT_TRUE(vt::exists(lib)) << "the build puts the speech library at " << lib;
  const std::string dir = vt::scratch_dir();
  // Empty files are enough, because each refusal below is about a path that does not exist, not
  // about what a file holds.
  for (const char* f : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"})
    vt::write_text(dir + "/" + f, "");
  std::filesystem::create_directories(dir + "/espeak-ng-data");
  std::filesystem::create_directories(dir + "/dict");
  // The data folder is looked into as well: its refusal names phontab inside it, so the folder
  // needs these entries for the later lexicon case to get past it.
  for (const char* f : {"phontab", "phonindex", "phondata", "intonations"})
    vt::write_text(dir + "/espeak-ng-data/" + f, "");
  // The order is the order of the probe's arguments, and Case::index picks a place in it. The two
  // lexicons share one argument, joined by a comma; place 4, the dict folder, has no case.
  const std::vector<std::string> present = {dir + "/model.onnx", dir + "/voices.bin",
                                            dir + "/tokens.txt", dir + "/espeak-ng-data",
                                            dir + "/dict",       dir + "/lexicon-us-en.txt," + dir + "/lexicon-zh.txt"};
  struct Case {
    int index;
    std::string said;  // what the refusal says, before and after the path
  } cases[] = {{0, "--kokoro-model: '@' does not exist"},
               {1, "--kokoro-voices: '@' does not exist"},
               {2, "--kokoro-tokens: '@' does not exist"},
               {3, "'@/phontab' does not exist. Please check --kokoro-data-dir"},
               {5, "lexicon '@' does not exist. Please re-check --kokoro-lexicon"}};
  for (const Case& c : cases) {
    std::vector<std::string> paths = present;
    // For index 5 this one path takes the place of the whole comma-joined pair.
    paths[c.index] = dir + "/left-out-" + std::to_string(c.index);
    // The timeout ends a probe that hangs, and 2>&1 below brings its error output into the same
    // text.
    std::string cmd = "timeout 60 '" + probe + "' --tts '" + lib + "'";
    for (const std::string& p : paths) cmd += " '" + p + "'";
    cmd += " --debug 2>&1";
    std::string out;
    // If the probe cannot be started, out stays empty and both searches below fail. Reading stops
    // once 1 MiB has been gathered.
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() < (1u << 20)) out.append(buf, n);
      ::pclose(f);
    }
    std::string said = c.said;
    // For index 3 the '@' gives way to the path ending in left-out-3, so the text sought starts
    // with that path and /phontab.
    said.replace(said.find('@'), 1, paths[c.index]);
    EXPECT_NE(out.find(said), std::string::npos) << out;
    EXPECT_NE(out.find("\nrefused\n"), std::string::npos) << out;
    // The configuration is compared once, in the lexicon case, where the model, voices, tokens and
    // data folder are all real paths.
    if (c.index != 5) continue;
    for (const std::string& shown :
         {"kokoro=OfflineTtsKokoroModelConfig(model=\"" + paths[0] + "\", voices=\"" + paths[1] + "\", tokens=\"" +
              paths[2] + "\", lexicon=\"" + paths[5] + "\", data_dir=\"" + paths[3] + "\", length_scale=1, lang=\"\")",
          std::string(
              "vits=OfflineTtsVitsModelConfig(model=\"\", lexicon=\"\", tokens=\"\", data_dir=\"\", noise_scale=0.667, "
              "noise_scale_w=0.8, length_scale=1)"),
          std::string(
              "matcha=OfflineTtsMatchaModelConfig(acoustic_model=\"\", vocoder=\"\", lexicon=\"\", tokens=\"\", "
              "data_dir=\"\", noise_scale=0.667, length_scale=1)"),
          std::string("kitten=OfflineTtsKittenModelConfig(model=\"\", voices=\"\", tokens=\"\", data_dir=\"\", "
                      "length_scale=1)"),
          std::string("num_threads=2, debug=True, provider=\"cpu\")")})
      EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
  }
}

TEST(SpeechSynthesis, TheScriptedEngineMakesAToneAsLongAsTheTextAndStopsWhenAsked) {
  vt::ScopedEnv fake{"VANTREL_TEST_SPEECH", "fake"};
  auto made = create_speech_synthesizer({});
  ASSERT_TRUE(made.ok());
  int calls = 0;
  // The callback counts its calls and always answers true, which lets the engine go on.
  auto whole = made.value()->generate("Hello there", 3, 1.0f, [&] { return ++calls > 0; });
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->sample_rate, 24000);
  // The length follows the text: 11 characters at 60 ms each are 660 ms, or 15,840 samples at
  // 24,000 a second.
  EXPECT_EQ(whole->samples.size(), 11u * 24000 * 60 / 1000);
  // Six full pieces make 14,400 samples, and a seventh carries the remaining 1,440.
  EXPECT_EQ(calls, 7);  // 15,840 samples in pieces of 2,400
  auto cut = made.value()->generate("Hello there", 3, 1.0f, [] { return false; });
  ASSERT_TRUE(cut.has_value());
  // A callback that answers false at once still leaves the first piece in the result: stopping is
  // not a failure.
  EXPECT_EQ(cut->samples.size(), 2400u);
}
