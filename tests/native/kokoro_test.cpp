// The speech state shared by every reading: counter, job slot, engine cache and the event.
#include "voice/kokoro.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/answer.h"
#include "test_support.h"

using namespace vantrel;

namespace {

// Counts its destructions so a test sees when the cache frees a synthesiser.
struct CountedSynth : SpeechSynthesizer {
  explicit CountedSynth(int* freed) : freed_(freed) {}
  ~CountedSynth() override { ++*freed_; }
  int* freed_;
};

std::vector<json> speech_events(vt::FakeApp& app) {
  std::vector<json> out;
  for (auto& [name, payload] : app.events())
    if (name == "speech_state") out.push_back(payload);
  return out;
}

}  // namespace

TEST(SpeechState, PayloadKeysInOrderForEveryKindOfState) {
  SpeechState playing;
  playing.requestId = 9;
  playing.phase = "playing";
  playing.selectionId = "kokoro.multi.v1_0.af_alloy";
  playing.engineId = "kokoro";
  playing.actualVoiceId = "kokoro.multi.v1_0.af_alloy";
  playing.substitution =
      "The chosen speaker is not on this machine, so HDMI is playing this reply instead. Pick another in Settings.";
  SpeechState stopped;
  stopped.requestId = 4;
  stopped.phase = "stopped";

  struct Case {
    SpeechState state;
    std::string want;
  } cases[] = {
      {speech_error_state(3, "voice_id_invalid", std::nullopt, false),
       R"({"requestId":3,"phase":"error","selectionId":null,"engineId":null,"actualVoiceId":null,"speaking":false,)"
       R"("error":{"code":"voice_id_invalid","message":"The requested voice ID is invalid","recoverable":true},"substitution":null})"},
      {speech_error_state(5, "speech_text_too_long", "v.a", false),
       R"({"requestId":5,"phase":"error","selectionId":"v.a","engineId":null,"actualVoiceId":null,"speaking":false,)"
       R"("error":{"code":"speech_text_too_long","message":"The reply is too long to read aloud safely","recoverable":true},"substitution":null})"},
      {speech_error_state(6, "voice_not_ready", "v.a", true),
       R"({"requestId":6,"phase":"error","selectionId":"v.a","engineId":"kokoro","actualVoiceId":null,"speaking":false,)"
       R"("error":{"code":"voice_not_ready","message":"This Kokoro voice package is not fully downloaded and verified yet","recoverable":true},"substitution":null})"},
      {playing,
       R"({"requestId":9,"phase":"playing","selectionId":"kokoro.multi.v1_0.af_alloy","engineId":"kokoro",)"
       R"("actualVoiceId":"kokoro.multi.v1_0.af_alloy","speaking":true,"error":null,)"
       R"("substitution":"The chosen speaker is not on this machine, so HDMI is playing this reply instead. Pick another in Settings."})"},
      {stopped,
       R"({"requestId":4,"phase":"stopped","selectionId":null,"engineId":null,"actualVoiceId":null,"speaking":false,"error":null,"substitution":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(speech_state_json(c.state).dump(), c.want);
}

TEST(SpeechState, EveryCodeHasItsMessageWithoutFullStop) {
  for (const char* code :
       {"voice_id_invalid", "voice_unknown", "speech_text_too_long", "voice_not_ready", "neural_voice_temp_unavailable",
        "neural_voice_engine_failed", "neural_voice_synthesis_failed", "neural_voice_output_invalid",
        "neural_voice_playback_start_failed", "neural_voice_playback_failed"}) {
    std::string_view m = speech_error_message(code);
    ASSERT_FALSE(m.empty()) << code;
    EXPECT_NE(m.back(), '.') << code;
  }
  EXPECT_TRUE(speech_error_message("voice_package_busy").empty());
}

TEST(SpeechState, StopMakesEveryRequestStaleCancelsPlaybackAndAlwaysSendsStopped) {
  vt::FakeApp app;
  // Nothing being read: "stopped" still goes out, with a fresh id.
  const std::uint64_t before = current_speech_request();
  const std::uint64_t first = stop_speech(app);
  EXPECT_EQ(first, before + 1);
  EXPECT_EQ(current_speech_request(), first);

  // A reading in progress: its job is cancelled, its waiter woken, its request stale.
  const std::uint64_t id = take_speech_request_id();
  auto job = std::make_shared<SpeechJob>();
  ASSERT_TRUE(install_speech_job(id, job));
  std::thread waiter([&] {
    while (!job->cancelled.load()) job->wait(std::chrono::seconds(30));
  });
  const std::uint64_t second = stop_speech(app);
  waiter.join();
  EXPECT_TRUE(job->cancelled.load());
  EXPECT_EQ(second, id + 1);
  EXPECT_FALSE(speech_request_is_current(id));
  EXPECT_EQ(poll_speech_job(id), 3);

  auto events = speech_events(app);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["requestId"], first);
  EXPECT_EQ(events[1]["requestId"], second);
  for (const json& e : events) {
    EXPECT_EQ(e["phase"], "stopped");
    for (const char* k : {"selectionId", "engineId", "actualVoiceId", "error", "substitution"})
      EXPECT_TRUE(e[k].is_null()) << k;
    EXPECT_EQ(e["speaking"], false);
  }
}

TEST(SpeechState, JobSlotHoldsOnlyTheCurrentRequestsPlayback) {
  vt::FakeApp app;
  const std::uint64_t old_id = take_speech_request_id();
  const std::uint64_t id = take_speech_request_id();
  auto stale_job = std::make_shared<SpeechJob>();
  EXPECT_FALSE(install_speech_job(old_id, stale_job));  // a stale request stores nothing
  EXPECT_FALSE(stale_job->cancelled.load());
  EXPECT_FALSE(emit_playing_if_current(app, id, "v.a", "v.a", std::nullopt));  // empty slot

  auto a = std::make_shared<SpeechJob>(), b = std::make_shared<SpeechJob>();
  ASSERT_TRUE(install_speech_job(id, a));
  EXPECT_EQ(poll_speech_job(id), 0);
  EXPECT_EQ(poll_speech_job(old_id), 3);
  EXPECT_EQ(take_speech_job(old_id), nullptr);
  ASSERT_TRUE(install_speech_job(id, b));  // the job it replaces is cancelled
  EXPECT_TRUE(a->cancelled.load());
  EXPECT_FALSE(b->cancelled.load());

  EXPECT_TRUE(emit_playing_if_current(app, id, "v.a", "v.a", std::string("sub")));
  auto events = speech_events(app);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["phase"], "playing");
  EXPECT_EQ(events[0]["substitution"], "sub");

  // Poll answers by the flags and removes a finished or failed job.
  struct Case {
    bool finished, failed;
    int want;
  } cases[] = {{true, false, 1}, {false, true, 2}, {true, true, 2}};
  for (const Case& c : cases) {
    auto j = std::make_shared<SpeechJob>();
    if (c.finished) j->raise(j->finished);
    if (c.failed) j->raise(j->failed);
    ASSERT_TRUE(install_speech_job(id, j));
    EXPECT_EQ(poll_speech_job(id), c.want);
    EXPECT_EQ(poll_speech_job(id), 3);  // gone from the slot
  }

  ASSERT_TRUE(install_speech_job(id, b));
  EXPECT_EQ(take_speech_job(id), b);
  EXPECT_EQ(take_speech_job(id), nullptr);

  // Cancel empties the slot whatever request the job belongs to, without a state.
  auto c = std::make_shared<SpeechJob>();
  ASSERT_TRUE(install_speech_job(id, c));
  cancel_speech_job();
  EXPECT_TRUE(c->cancelled.load());
  EXPECT_TRUE(speech_request_is_current(id));
  EXPECT_EQ(poll_speech_job(id), 3);
  EXPECT_EQ(speech_events(app).size(), 1u);
}

TEST(SpeechState, EngineCacheKeepsOneSynthesiserPerFingerprint) {
  int freed_a = 0, freed_b = 0;
  {
    SpeechEngineLock lock;
    ASSERT_FALSE(lock.poisoned());
    EXPECT_EQ(lock.find("fp-1"), nullptr);
    lock.store(std::make_unique<CountedSynth>(&freed_a), "fp-1");
    EXPECT_NE(lock.find("fp-1"), nullptr);
    EXPECT_EQ(lock.find("fp-2"), nullptr);  // the package changed: not this synthesiser
    lock.store(std::make_unique<CountedSynth>(&freed_b), "fp-2");
    EXPECT_EQ(freed_a, 1);
    EXPECT_EQ(lock.find("fp-1"), nullptr);
  }
  unload_speech_engine();
  EXPECT_EQ(freed_b, 1);
  SpeechEngineLock lock;
  EXPECT_EQ(lock.find("fp-2"), nullptr);
}

TEST(SpeechState, ACacheLeftByAnExceptionStaysPoisonedAndUnloadLeavesIt) {
  // In a child process, so the poisoned cache does not outlive this test.
  EXPECT_EXIT(
      {
        int freed = 0;
        {
          SpeechEngineLock lock;
          lock.store(std::make_unique<CountedSynth>(&freed), "fp");
        }
        try {
          SpeechEngineLock lock;
          throw 1;
        } catch (int) {
        }
        unload_speech_engine();
        SpeechEngineLock lock;
        const bool ok = lock.poisoned() && lock.find("fp") == nullptr && freed == 0;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SpeechState, DictationStartStopsReadingEvenWhenItRefuses) {
  vt::ScopedEnv lad("LOCALAPPDATA", vt::scratch_dir());
  vt::FakeApp app;
  const std::uint64_t reading = take_speech_request_id();
  auto job = std::make_shared<SpeechJob>();
  ASSERT_TRUE(install_speech_job(reading, job));
  vt::Call c = vt::call(app, "dictation_start", json::object());
  ASSERT_TRUE(c.answer.has_value());
  EXPECT_EQ(c.answer->kind, Answer::Kind::Refusal);  // no language installed here
  EXPECT_FALSE(speech_request_is_current(reading));
  EXPECT_TRUE(job->cancelled.load());
  auto events = speech_events(app);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["phase"], "stopped");
}
